// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "jellyfin/ChannelOverrides.h"
#include "jellyfin/SharedClient.h"

#include <json/json.h>
#include <kodi/addon-instance/pvr/EPG.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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

// The wall clock the session file is stamped with; tests pass a fixed one.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The Live TV side of the server: loads the channel list (decorated from the reference playlist)
// into fresh collections, answers Kodi's guide requests, and remembers which server channel and
// programme each Kodi uid stands for. It also resolves what to play for a channel or recording
// and remembers (and publishes in the session file) the playback it started last. One per
// instance, held by a shared pointer.
class JellyfinChannelLoader
{
public:
  // programIdMapCap: guide entries remembered at most before the map is emptied.
  JellyfinChannelLoader(std::shared_ptr<JellyfinClient> client,
                        std::shared_ptr<InstanceSettings> settings,
                        size_t programIdMapCap = PROGRAM_ID_MAP_CAP);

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

  // ---- playback ----
  // The clock the session file and made-up play sessions take the time from (tests fix it).
  void SetWallClock(WallClock clock) { wallClock = std::move(clock); }
  // Every resolution holds the playback lock from start to end (server request included), so
  // resolutions from several threads never mix their playback states. Each begins by forgetting
  // the previous playback, even when it then fails.

  // The device profile for PlaybackInfo from the settings and a channel's overrides. Pure.
  Json::Value BuildDeviceProfile(const ChannelOverrides& overrides) const;
  // bit/s for a maxStreamingBitrate index; 15 and above (or negative) are unlimited.
  static int32_t MaxBitrateForSetting(int index);

  // The URL to play a live channel: its playlist URL, or one resolved through PlaybackInfo.
  // playlistOnly asks for the playlist URL without any server session. "" when there is none.
  std::string ResolveLivePlayback(const data::Channel& channel, const ChannelOverrides& overrides,
                                  bool playlistOnly);
  // A Jellyfin item's stream URL through PlaybackInfo, or "". Never throws a standard exception.
  std::string GetItemStreamUrl(const std::string& itemId, const ChannelOverrides& overrides);
  std::string GetLiveStreamUrl(const std::string& itemId, const ChannelOverrides& overrides)
  {
    return GetItemStreamUrl(itemId, overrides);
  }
  // A recording's stream URL through PlaybackInfo, or "". A recording still being written is
  // always remuxed, never played directly. Never throws a standard exception.
  std::string GetRecordingStreamUrl(const std::string& recordingId, bool inProgress,
                                    const ChannelOverrides& overrides);
  // The absolute URL to play for a server TranscodingUrl, with the bitrate split and stream-copy
  // switches of the current playback; adaptive keeps the master playlist.
  std::string PostProcessTranscodingUrl(const std::string& baseUrl,
                                        const std::string& transcodingUrl, bool adaptive,
                                        bool fullTranscode, bool remux) const;
  // Replaces a loopback host by the configured server host.
  void RewriteLocalhost(std::string& url) const;
  // Moves a loopback "/LiveTv/LiveStreamFiles/" URL onto the configured server base URL.
  static void RebaseLoopbackStreamFile(std::string& url, const std::string& baseUrl);

  // Forgets the current playback; tells the server nothing and leaves the session file alone.
  void CloseLiveStream();
  // Publishes the current playback in "session.json" (and "pending/"); failures are silent.
  void WriteSessionFile();
  // Records a playlist direct play of the channel with the given Jellyfin id and publishes it.
  void WritePlaylistSessionFile(const std::string& itemId);
  // "ItemId" of the "session.json" on disk; "" when it is missing, empty, oversized or not JSON.
  std::string GetPlayingItemId() const;
  // The play session of the current playback; "" when none.
  std::string GetPlaySessionId() const;

private:
  bool LoadChannelsInternal(Channels& channels, ChannelGroups& channelGroups);
  PVR_ERROR LoadEpgInternal(int channelUid, time_t start, time_t end,
                            kodi::addon::PVREPGTagsResultSet& results);
  void RememberProgramId(unsigned int uid, const std::string& id);

  std::string GetItemStreamUrlInternal(const std::string& itemId,
                                       const ChannelOverrides& overrides);
  std::string GetRecordingStreamUrlInternal(const std::string& recordingId, bool inProgress,
                                            const ChannelOverrides& overrides);
  // Sends PlaybackInfo for the item with the profile; the answer, null on failure.
  Json::Value RequestPlaybackInfo(JellyfinClient& current, const std::string& itemId,
                                  const Json::Value& deviceProfile);
  // Takes the playback state from a PlaybackInfo answer and its chosen source.
  void RecordPlayback(const std::string& itemId, bool inProgress, const Json::Value& answer,
                      const Json::Value& source);
  // How every resolution through PlaybackInfo ends: the loopback host replaced, the access token
  // added on the server's origin, the URL logged (redacted) and the session file written.
  std::string CompleteResolution(std::string url, const JellyfinClient& current, const char* caller,
                                 const char* label);

  mutable std::mutex mutex; // guards the three maps
  std::map<std::string, int> channelUidsByJellyfinId;
  std::map<int, std::string> jellyfinIdsByChannelUid;
  std::map<unsigned int, std::string> programIdsByEpgUid;
  SharedClient client;
  std::shared_ptr<InstanceSettings> settings;
  const size_t programIdMapCap;

  // The playback state: what the last resolution started. Guarded by playbackMutex, which a
  // resolution holds throughout and which its steps take again.
  mutable std::recursive_mutex playbackMutex;
  std::string liveStreamId;
  std::string currentItemId;
  std::string mediaSourceId;
  std::string playSessionId;
  std::string playMethod;    // "DirectPlay" or "Transcode"
  bool inProgress = false;   // a recording still being written
  int32_t maxBitrate = 0;    // bit/s limit of the current playback
  int32_t sourceBitrate = 0; // "Bitrate" of the chosen media source
  WallClock wallClock = std::chrono::system_clock::now;
};

} // namespace orvane::jellyfin
