// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "jellyfin/SharedClient.h"
#include "livetv/ChannelOverrides.h"
#include "livetv/JellyfinGuide.h"
#include "playback/DeviceProfile.h"
#include "playback/PlaybackResolver.h"
#include "sync/Mutex.h"
#include "utilities/Clock.h"

#include <json/json.h>
#include <kodi/addon-instance/pvr/EPG.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace orvane
{
class Channels;
class ChannelGroups;
class InstanceSettings;
namespace data
{
class Channel;
}
} // namespace orvane

namespace orvane::jellyfin
{
class JellyfinClient;

// The Live TV side of the server: loads the channel list (decorated from the reference playlist)
// into fresh collections, answers Kodi's guide requests, and remembers which server channel and
// programme each Kodi uid stands for. What to play for a channel or recording is its playback
// resolver's job, which it passes on. One per instance, held by a shared pointer.
class JellyfinChannelLoader
{
public:
  JellyfinChannelLoader(std::shared_ptr<JellyfinClient> client,
                        std::shared_ptr<InstanceSettings> settings,
                        std::shared_ptr<const utilities::Clock> clock = utilities::Clock::System(),
                        GuideLimits guideLimits = {});

  void SetClient(std::shared_ptr<JellyfinClient> newClient);
  // The server's id, as the connection learnt it; channel uids are made from it.
  void SetServerId(const std::string& id);

  // Fills the given collections, which must be empty and initialised and which no other thread
  // sees yet. Asks the server for its id first when none is known. False (with both failed flags
  // set) when the list or the server's id could not be had; never throws.
  bool LoadChannels(Channels& channels, ChannelGroups& channelGroups);
  // The uid a server channel id has on this server, whether or not it was loaded; 0 while the
  // server's id is unknown.
  int ChannelUidFor(const std::string& channelId) const;
  // The server channel id of a channel uid of the last load, or "".
  std::string GetJellyfinId(int channelUid) const;
  // The channel uid of a server channel id of the last load, or 0.
  int GetChannelUid(const std::string& id) const;

  // One channel's guide for Kodi's window (see JellyfinGuide). Never throws.
  PVR_ERROR LoadEpg(int channelUid, time_t start, time_t end,
                    kodi::addon::PVREPGTagsResultSet& results);
  // The server programme id behind a guide entry of the channel (PVR_TIMER_ANY_CHANNEL: of
  // any channel), or "" when not known (any more).
  std::string GetJellyfinProgramId(int channelUid, unsigned int uid) const
  {
    return guide.ProgramId(channelUid, uid);
  }

  // ---- playback, answered by the playback resolver ----
  Json::Value BuildDeviceProfile(const ChannelOverrides& overrides) const
  {
    return jellyfin::BuildDeviceProfile(*settings, overrides);
  }
  static int32_t MaxBitrateForSetting(int index) { return jellyfin::MaxBitrateForSetting(index); }
  std::string ResolveLivePlayback(const data::Channel& channel, const ChannelOverrides& overrides,
                                  bool playlistOnly)
  {
    return playback.ResolveLivePlayback(channel, overrides, playlistOnly);
  }
  std::string GetItemStreamUrl(const std::string& itemId, const ChannelOverrides& overrides)
  {
    return playback.GetItemStreamUrl(itemId, overrides);
  }
  std::string GetLiveStreamUrl(const std::string& itemId, const ChannelOverrides& overrides)
  {
    return playback.GetItemStreamUrl(itemId, overrides);
  }
  std::string GetRecordingStreamUrl(const std::string& recordingId, bool inProgress,
                                    const ChannelOverrides& overrides)
  {
    return playback.GetRecordingStreamUrl(recordingId, inProgress, overrides);
  }
  std::string PostProcessTranscodingUrl(const std::string& baseUrl,
                                        const std::string& transcodingUrl, bool adaptive,
                                        bool fullTranscode, bool remux) const
  {
    return playback.PostProcessTranscodingUrl(baseUrl, transcodingUrl, adaptive, fullTranscode,
                                              remux);
  }
  void RewriteLocalhost(std::string& url) const { playback.RewriteLocalhost(url); }
  static void RebaseStreamPath(std::string& url, const std::string& baseUrl)
  {
    PlaybackResolver::RebaseStreamPath(url, baseUrl);
  }
  void CloseLiveStream() { playback.CloseLiveStream(); }
  PlayerHeartbeat& Heartbeat() { return playback.Heartbeat(); }
  void PlayerStopped(const std::string& itemId, std::optional<int64_t> positionTicks)
  {
    playback.PlayerStopped(itemId, positionTicks);
  }
  void FollowPlayer() { playback.FollowPlayer(); }
  void ClosePendingStreams() { playback.ClosePendingStreams(); }
  void WriteSessionFile() { playback.WriteSessionFile(); }
  void WritePlaylistSessionFile(const std::string& itemId)
  {
    playback.WritePlaylistSessionFile(itemId);
  }
  std::string GetPlayingItemId() const { return playback.GetPlayingItemId(); }
  std::string GetPlaySessionId() const { return playback.GetPlaySessionId(); }

private:
  bool LoadChannelsInternal(Channels& channels, ChannelGroups& channelGroups);
  // The known server id, or the one the server tells now; "" when it cannot be had.
  std::string ServerId(JellyfinClient& current);

  mutable sync::Mutex mutex;
  std::string serverId GUARDED_BY(mutex);
  std::map<std::string, int> channelUidsByJellyfinId GUARDED_BY(mutex);
  std::map<int, std::string> jellyfinIdsByChannelUid GUARDED_BY(mutex);
  SharedClient client;
  std::shared_ptr<InstanceSettings> settings;
  JellyfinGuide guide; // refers to client

  PlaybackResolver playback; // refers to client
};

} // namespace orvane::jellyfin
