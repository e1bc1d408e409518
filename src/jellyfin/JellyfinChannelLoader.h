// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "jellyfin/SharedClient.h"

#include <kodi/addon-instance/pvr/EPG.h>

#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace orvane
{
class Channels;
class ChannelGroups;
class InstanceSettings;
} // namespace orvane

namespace orvane::jellyfin
{
class JellyfinClient;

// The Live TV side of the server: loads the channel list (decorated from the reference playlist)
// into fresh collections, answers Kodi's guide requests, and remembers which server channel and
// programme each Kodi uid stands for. One per instance, held by a shared pointer.
class JellyfinChannelLoader
{
public:
  JellyfinChannelLoader(std::shared_ptr<JellyfinClient> client,
                        std::shared_ptr<InstanceSettings> settings);

  void SetClient(std::shared_ptr<JellyfinClient> newClient);

  // Fills the given collections, which must be empty and initialised and which no other thread
  // sees yet. False (with both failed flags set) when the list could not be had; never throws.
  bool LoadChannels(Channels& channels, ChannelGroups& channelGroups);
  // The server channel id of a channel uid of the last load, or "".
  std::string GetJellyfinId(int channelUid) const;
  // The channel uid of a server channel id of the last load, or 0.
  int GetChannelUid(const std::string& id) const;

  // One channel's guide for Kodi's window. Never throws.
  PVR_ERROR LoadEpg(int channelUid, time_t start, time_t end,
                    kodi::addon::PVREPGTagsResultSet& results);
  // The server programme id behind a guide entry's broadcast uid, or "" when not known (any
  // more).
  std::string GetJellyfinProgramId(unsigned int uid) const;

  static unsigned int GenerateUid(const std::string& text);
  // "%Y-%m-%dT%H:%M:%SZ" in UTC.
  static std::string FormatIso8601(time_t time);
  // The server's UTC date texts (any fraction and "Z" ignored); 0 for an empty or partial text.
  static time_t ParseIso8601(const std::string& value);

  // Guide entries remembered at most; the map is emptied when it is full.
  static constexpr size_t PROGRAM_ID_MAP_CAP = 250000;

private:
  bool LoadChannelsInternal(Channels& channels, ChannelGroups& channelGroups);
  PVR_ERROR LoadEpgInternal(int channelUid, time_t start, time_t end,
                            kodi::addon::PVREPGTagsResultSet& results);
  void RememberProgramId(unsigned int uid, const std::string& id);

  mutable std::mutex mutex; // guards the three maps
  std::map<std::string, int> channelUidsByJellyfinId;
  std::map<int, std::string> jellyfinIdsByChannelUid;
  std::map<unsigned int, std::string> programIdsByEpgUid;
  SharedClient client;
  std::shared_ptr<InstanceSettings> settings;
};

} // namespace orvane::jellyfin
