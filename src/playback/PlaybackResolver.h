// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "livetv/ChannelOverrides.h"
#include "playback/PlaybackState.h"
#include "playback/SessionFile.h"
#include "utilities/Clock.h"

#include <json/json.h>

#include <memory>
#include <mutex>
#include <string>

namespace orvane
{
class InstanceSettings;
namespace data
{
class Channel;
}
} // namespace orvane

namespace orvane::jellyfin
{
class JellyfinClient;
class SharedClient;

// Decides what Kodi opens for a live channel or a recording: the channel's playlist URL, or what
// the server's PlaybackInfo answer leads to. It remembers the playback it started last and
// publishes it in the session file. Every public operation may be called from any thread and
// takes the lock for its whole length, server request included, so that resolutions from
// several threads never mix their playback states. Each resolution begins by forgetting the
// previous playback, even when it then fails. The client holder must outlive the resolver.
class PlaybackResolver
{
public:
  PlaybackResolver(const SharedClient& client, std::shared_ptr<InstanceSettings> settings,
                   std::shared_ptr<const utilities::Clock> clock);

  // The URL to play a live channel: its playlist URL, or one resolved through PlaybackInfo.
  // playlistOnly asks for the playlist URL without any server session. "" when there is none.
  std::string ResolveLivePlayback(const data::Channel& channel, const ChannelOverrides& overrides,
                                  bool playlistOnly);
  // A server item's stream URL through PlaybackInfo, or "". Never throws a standard exception.
  std::string GetItemStreamUrl(const std::string& itemId, const ChannelOverrides& overrides);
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
  // Publishes the current playback in the session file.
  void WriteSessionFile();
  // Records a playlist direct play of the channel with the given server id and publishes it.
  void WritePlaylistSessionFile(const std::string& itemId);
  // "ItemId" of the session file on disk; "" when there is none to read.
  std::string GetPlayingItemId() const;
  // The play session of the current playback; "" when none.
  std::string GetPlaySessionId() const;

private:
  // REQUIRES: mutex held, for every helper below.
  // The resolutions; the first two catch what the last two throw.
  std::string ResolveItem(const std::string& itemId, const ChannelOverrides& overrides);
  std::string ResolveRecording(const std::string& recordingId, bool inProgress,
                               const ChannelOverrides& overrides);
  std::string GetItemStreamUrlInternal(const std::string& itemId,
                                       const ChannelOverrides& overrides);
  std::string GetRecordingStreamUrlInternal(const std::string& recordingId, bool inProgress,
                                            const ChannelOverrides& overrides);
  void Forget();
  void WritePlaylistSession(const std::string& itemId);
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
  // PostProcessTranscodingUrl for a known bitrate limit. Pure.
  std::string RewriteTranscodingUrl(const std::string& baseUrl, const std::string& transcodingUrl,
                                    bool adaptive, bool fullTranscode, bool remux,
                                    int32_t limit) const;

  const SharedClient& client;
  const std::shared_ptr<InstanceSettings> settings;
  const std::shared_ptr<const utilities::Clock> clock;
  const SessionFile sessionFile;

  mutable std::mutex mutex;
  PlaybackState playback; // guarded by mutex
};

} // namespace orvane::jellyfin
