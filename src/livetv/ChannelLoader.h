// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "jellyfin/SharedClient.h"
#include "livetv/ChannelUids.h"
#include "livetv/Guide.h"
#include "sync/Mutex.h"
#include "utilities/Clock.h"

#include <kodi/addon-instance/pvr/EPG.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>

namespace orvane::channels
{
class ChannelGroups;
class Channels;
} // namespace orvane::channels

namespace orvane::jellyfin
{
class JellyfinClient;
} // namespace orvane::jellyfin

namespace orvane::settings
{
class InstanceSettings;
} // namespace orvane::settings

namespace orvane::livetv
{

// The Live TV side of the server: loads the channel list (decorated from the reference playlist)
// into fresh collections, answers Kodi's guide requests, and remembers which server channel and
// programme each Kodi uid stands for. One per instance, held by a shared pointer.
class ChannelLoader
{
public:
  ChannelLoader(std::shared_ptr<jellyfin::JellyfinClient> client,
                std::shared_ptr<settings::InstanceSettings> settings,
                std::shared_ptr<const utilities::Clock> clock = utilities::Clock::System(),
                GuideLimits guideLimits = {});

  void SetClient(std::shared_ptr<jellyfin::JellyfinClient> newClient);
  // The server's id, as the connection learnt it; channel uids are made from it.
  void SetServerId(const std::string& id);

  // Fills the given collections, which must be empty and initialised and which no other thread
  // sees yet. Asks the server for its id first when none is known. False (with both failed flags
  // set) when the list or the server's id could not be had; never throws.
  bool LoadChannels(channels::Channels& channels, channels::ChannelGroups& channelGroups);
  // The uid a server channel id has on this server, whether or not it was loaded (the one it
  // gets when it appears); 0 while the server's id is unknown.
  int ChannelUidFor(const std::string& channelId) const;
  // The server channel id of a channel uid of the last load, or "".
  std::string GetJellyfinId(int channelUid) const;
  // The channel uid of a server channel id of the last load, or 0.
  int GetChannelUid(const std::string& id) const;

  // One channel's guide for Kodi's window (see Guide). Never throws.
  PVR_ERROR LoadEpg(int channelUid, time_t start, time_t end,
                    kodi::addon::PVREPGTagsResultSet& results);
  // The server programme id behind a guide entry of the channel (PVR_TIMER_ANY_CHANNEL: of
  // any channel), or "" when not known (any more).
  std::string GetJellyfinProgramId(int channelUid, unsigned int uid) const
  {
    return guide.ProgramId(channelUid, uid);
  }

private:
  bool LoadChannelsInternal(channels::Channels& channels, channels::ChannelGroups& channelGroups);
  // The known server id, or the one the server tells now; "" when it cannot be had.
  std::string ServerId(jellyfin::JellyfinClient& current);

  mutable sync::Mutex mutex;
  std::string serverId GUARDED_BY(mutex);
  std::map<std::string, int> channelUidsByJellyfinId GUARDED_BY(mutex);
  std::map<int, std::string> jellyfinIdsByChannelUid GUARDED_BY(mutex);
  jellyfin::SharedClient client;
  std::shared_ptr<settings::InstanceSettings> settings;
  mutable ChannelUids uids GUARDED_BY(mutex); // read from its file when first asked
  Guide guide;                                // refers to client
};

} // namespace orvane::livetv
