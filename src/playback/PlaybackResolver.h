// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "jellyfin/Request.h"
#include "playback/ChannelOverrides.h"
#include "playback/PlaybackState.h"
#include "playback/PlayerHeartbeat.h"
#include "playback/ReportQueue.h"
#include "playback/SessionFile.h"
#include "sync/Mutex.h"
#include "utilities/Clock.h"

#include <json/json.h>

#include <chrono>
#include <memory>
#include <string>

namespace orvane::data
{
class Channel;
} // namespace orvane::data

namespace orvane::jellyfin
{
class JellyfinClient;
class SharedClient;
} // namespace orvane::jellyfin

namespace orvane::settings
{
class InstanceSettings;
} // namespace orvane::settings

namespace orvane::playback
{

// Decides what Kodi opens for a live channel or a recording: the channel's playlist URL, or what
// the server's PlaybackInfo answer leads to. It remembers the playback it started last and
// publishes it in the session file. A playback resolved through PlaybackInfo is reported to the
// server from its start to its stop; the live stream the server opened for it is closed then.
// The stop is the first of: the player's heartbeat for a channel falls silent, Kodi saves where
// or that a recording was played, a recording can no longer be playing, Kodi closes the stream,
// the next resolution (which ends the previous playback first, even when it then fails), the
// instance ends. The server counts every live stream it hands out, the same one again included:
// each is closed exactly once, by a stop report that names it or by a close. A resolution sends
// only what the player waits for (the close of a stream the next channel may need the tuner of,
// and PlaybackInfo); the reports and the other closes go through the report queue, in order.
// Every public operation may be called from any thread and takes the lock for its whole length,
// server requests included, so that resolutions from several threads never mix their playback
// states. The client holder must outlive the resolver.
class PlaybackResolver
{
public:
  PlaybackResolver(const jellyfin::SharedClient& client,
                   std::shared_ptr<settings::InstanceSettings> settings,
                   std::shared_ptr<const utilities::Clock> clock);

  // The URL to play a live channel: its playlist URL, or one resolved through PlaybackInfo.
  // playlistOnly asks for the playlist URL without any server session. "" when there is none.
  std::string ResolveLivePlayback(const data::Channel& channel, const ChannelOverrides& overrides,
                                  bool playlistOnly);
  // A server item's stream URL through PlaybackInfo, or "". Never throws a standard exception.
  std::string GetItemStreamUrl(const std::string& itemId, const ChannelOverrides& overrides);
  // A recording's stream URL through PlaybackInfo, or "". A recording still being written is
  // always remuxed, never played directly. duration: its length, zero when unknown, which bounds
  // how long its playback checks in. Never throws a standard exception.
  std::string GetRecordingStreamUrl(const std::string& recordingId, bool inProgress,
                                    const ChannelOverrides& overrides,
                                    std::chrono::seconds duration = std::chrono::seconds(0));
  // The absolute URL to play for a server TranscodingUrl, with the bitrate split and stream-copy
  // switches of the current playback; adaptive keeps the master playlist.
  std::string PostProcessTranscodingUrl(const std::string& baseUrl,
                                        const std::string& transcodingUrl, bool adaptive,
                                        bool fullTranscode, bool remux) const;
  // Replaces a loopback host by the configured server host.
  void RewriteLocalhost(std::string& url) const;
  // Moves a stream path of the server's onto the configured base URL, whatever host the server
  // wrote (its own bind address, as it sees itself): a "/LiveTv/LiveStreamFiles/" URL keeps
  // its path from there on, after the base URL's path; any other server-relative path joins
  // the base URL (WebUtils::JoinServerPath).
  static void RebaseStreamPath(std::string& url, const std::string& baseUrl);

  // Ends the current playback: the server hears that it stopped where the player last was, and
  // closes its live stream; the session file then names no item.
  void CloseLiveStream();
  // CloseLiveStream on the report worker, behind what was posted before: for the instance's end,
  // which must not wait for a resolution in progress.
  void PostEnd();
  // Waits until the reports and closes posted so far reached the server, or the deadline passed;
  // true when they did. Never call it holding a lock a report could wait for.
  bool WaitForReports(std::chrono::steady_clock::time_point deadline);
  // A beat of Kodi's player's heartbeat, from Kodi's own thread: takes no lock a resolution
  // holds. Once a channel's new stream has beaten for a while, its player plays: the reports
  // deferred while it started go to the server.
  void PlayerBeat(int channelUid);
  // The heartbeat of Kodi's player, for Kodi's own thread: lock-free.
  PlayerHeartbeat& Heartbeat() { return heartbeat; }
  // Kodi saved the play state of an item (a recording) its player stopped: where it stopped
  // (nullopt: played to its end). The item's playback ends there.
  void PlayerStopped(const std::string& itemId, std::optional<int64_t> positionTicks);
  // Follows the heartbeat of a channel's playback, every few seconds: a progress report to the
  // server every ten seconds or so while it beats, the end of the playback once it fell silent.
  // A playback that never beat (a recording, or Kodi's signal-status setting off) ends only in
  // the other ways, and its deferred reports go a few seconds after its start.
  void FollowPlayer();
  // Follows a recording's playback, every few seconds: Kodi plays it by URL and tells nothing
  // until it saves where or that it was played, and nothing at all when its player stops in the
  // first minutes. The server would stop a playback silent for five minutes at its last known
  // position, or mark it played when there was none; so the playback checks in without a
  // position while it could still be playing (its length and time for pauses), and then ends as
  // failed, which leaves its play state as it was.
  void FollowRecording();
  // Closes the live streams that the pending copies of earlier playbacks still name, after the
  // reports and closes posted before.
  void ClosePendingStreams();
  // Publishes the current playback in the session file.
  void WriteSessionFile();
  // Records a playlist direct play of the channel with the given server id and publishes it.
  void WritePlaylistSessionFile(const std::string& itemId);
  // "ItemId" of the session file on disk; "" when there is none to read.
  std::string GetPlayingItemId() const;
  // The play session of the current playback; "" when none.
  std::string GetPlaySessionId() const;

private:
  // The resolutions; the first two catch what the last two throw.
  // channelUid: the channel whose heartbeat tells the playback's stop; 0 for none.
  std::string ResolveItem(const std::string& itemId, const ChannelOverrides& overrides,
                          int channelUid = 0) REQUIRES(mutex);
  std::string ResolveRecording(const std::string& recordingId, bool inProgress,
                               const ChannelOverrides& overrides, std::chrono::seconds duration)
      REQUIRES(mutex);
  std::string GetItemStreamUrlInternal(const std::string& itemId, const ChannelOverrides& overrides)
      REQUIRES(mutex);
  std::string GetRecordingStreamUrlInternal(const std::string& recordingId, bool inProgress,
                                            const ChannelOverrides& overrides) REQUIRES(mutex);
  void Forget() REQUIRES(mutex);
  void WritePlaylistSession(const std::string& itemId) REQUIRES(mutex);
  // Ends the reported playback before the next item is resolved; its stop report is posted. Its
  // live stream is closed at once when the next item is another one that may open a stream
  // (which may need the tuner); else CloseReplacedStream posts its close after the answer, which
  // may have shared the same stream again.
  void EndBefore(const std::string& nextItemId, bool nextOpensStream) REQUIRES(mutex);
  void CloseReplacedStream() REQUIRES(mutex);
  // The end of every resolution: the reports wait while a channel's new stream starts playing.
  void DeferReportsWhileStarting(bool channelStarts) REQUIRES(mutex);
  // The player stopped: the stop report names the live stream, which the server closes.
  void EndReported() REQUIRES(mutex);
  // Posts the current playback's stop report; withStream names its live stream, closed by a
  // close of its own when the report fails.
  void PostStopped(bool withStream) REQUIRES(mutex);
  void PostClose(const std::string& playSessionId, const std::string& liveStreamId);
  // The report queue's part of ClosePendingStreams.
  void ClosePendingStreams(jellyfin::JellyfinClient& current);
  // Closes a live stream; its pending copy goes once the server confirmed.
  void CloseStream(jellyfin::JellyfinClient& current, const std::string& playSessionId,
                   const std::string& liveStreamId) const;
  // The server opened a live stream for an answer that cannot be played: closed, forgotten.
  std::string Refuse(const char* caller, const char* what, const std::string& url) REQUIRES(mutex);
  // Sends PlaybackInfo for the item with the profile.
  jellyfin::Response RequestPlaybackInfo(jellyfin::JellyfinClient& current,
                                         const std::string& itemId,
                                         const Json::Value& deviceProfile) REQUIRES(mutex);
  // Takes the playback state from a PlaybackInfo answer and its chosen source.
  void RecordPlayback(const std::string& itemId, bool inProgress, const Json::Value& answer,
                      const Json::Value& source) REQUIRES(mutex);
  // How every resolution through PlaybackInfo ends: the loopback host replaced, the server's token
  // parameters removed from a URL on its origin (players get the token in a header), the URL
  // logged (redacted), the session file written and the start reported to the server.
  std::string CompleteResolution(std::string url, jellyfin::JellyfinClient& current,
                                 const char* caller, const char* label) REQUIRES(mutex);
  // PostProcessTranscodingUrl for a known bitrate limit. Pure.
  std::string RewriteTranscodingUrl(const std::string& baseUrl, const std::string& transcodingUrl,
                                    bool adaptive, bool fullTranscode, bool remux,
                                    int32_t limit) const;

  const jellyfin::SharedClient& client;
  const std::shared_ptr<settings::InstanceSettings> settings;
  const std::shared_ptr<const utilities::Clock> clock;
  const SessionFile sessionFile;

  PlayerHeartbeat heartbeat;

  mutable sync::Mutex mutex;
  PlaybackState playback GUARDED_BY(mutex);
  // The live stream of the previous playback, when the resolution closes it after its answer.
  SessionFile::PendingStream replaced GUARDED_BY(mutex);
  // Last: its worker runs jobs that use the members above, and is joined first.
  ReportQueue reports;
};

} // namespace orvane::playback
