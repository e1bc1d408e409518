// SPDX-License-Identifier: GPL-2.0-or-later
#include "playback/PlaybackResolver.h"

#include "data/Channel.h"
#include "jellyfin/AnswerValues.h"
#include "jellyfin/JellyfinClient.h"
#include "jellyfin/ServerTime.h"
#include "jellyfin/SharedClient.h"
#include "playback/DeviceProfile.h"
#include "playback/PlaybackReporter.h"
#include "settings/InstanceSettings.h"
#include "utilities/InputStreams.h"
#include "utilities/Logger.h"
#include "utilities/WebUtils.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <functional>
#include <vector>

namespace orvane::playback
{

using utilities::Logger;
using utilities::WebUtils;

namespace
{

// RebaseStreamPath looks for this marker in a source's path, drops whatever stands before it and
// puts the base URL there instead.
const std::string LIVE_STREAM_FILES_PATH = "/LiveTv/LiveStreamFiles/";
// In bit/s. The audio share is a tenth of the limit until it reaches this value, which happens at
// a limit of 3840000.
constexpr int32_t AUDIO_BITRATE_CAP = 384000;
// In bit/s. From this limit on, RewriteTranscodingUrl leaves the server's own bitrate parameters
// in the URL.
constexpr int32_t UNLIMITED_FROM = 1000000000;
// The least time between two progress reports or check-ins. It runs from lastReport, which starts
// out as the playback's start, so the first one is due ten seconds after that.
constexpr auto PROGRESS_INTERVAL = std::chrono::seconds(10);
// Kodi asks for the signal status about every second while it plays.
constexpr auto PLAYER_SILENCE = std::chrono::seconds(8);
// The reports of a channel's new stream wait while its player starts: until it has beaten for
// PLAYER_SETTLING, or for PLAYER_START after the start when no beat tells (Kodi's signal-status
// setting off, or a player that failed to open).
constexpr auto PLAYER_SETTLING = std::chrono::seconds(2);
constexpr auto PLAYER_START = std::chrono::seconds(8);
// A recording counts as playing for its length and this much for pauses and going back; a
// length unknown or longer counts as the longest.
constexpr auto RECORDING_PAUSES = std::chrono::hours(1);
// With RECORDING_PAUSES added, no recording counts as playing for more than nine hours.
constexpr auto LONGEST_RECORDING = std::chrono::hours(8);

// How long after its start a recording of the duration may still be playing.
std::chrono::steady_clock::duration PlayableFor(std::chrono::seconds duration)
{
  // A duration of zero or less means unknown. Ninety minutes give 2 h 30 min once the pauses are
  // added; zero and ten hours both give 9 h.
  const std::chrono::steady_clock::duration length =
      duration > std::chrono::seconds(0)
          ? std::min<std::chrono::steady_clock::duration>(duration, LONGEST_RECORDING)
          : LONGEST_RECORDING;
  return length + RECORDING_PAUSES;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
  // compare() stops at the end of a text shorter than the prefix, so such a text is simply unequal
  // and needs no length check.
  return text.compare(0, prefix.size(), prefix) == 0;
}

// True when the URL's host is a loopback host; authority receives the URL's offsets.
bool HasLoopbackHost(const std::string& url, WebUtils::UrlAuthority& authority)
{
  // The offsets are used only after SplitAuthority has succeeded; the order of the two conditions
  // matters.
  return WebUtils::SplitAuthority(url, authority) &&
         WebUtils::IsLoopbackHost(
             url.substr(authority.hostBegin, authority.hostEnd - authority.hostBegin));
}

// The scheme of an absolute URL, in lower case; "" for a server-relative one.
std::string SchemeOf(const std::string& url)
{
  // The search for the colon comes first: an empty URL has none and returns before url[0] is
  // looked at.
  const size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
    return "";
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme)
  {
    // The character functions need a value in unsigned char's range; a plain char above 127 may be
    // negative, which is undefined behaviour for them.
    const auto byte = static_cast<unsigned char>(c);
    // A character no scheme may hold shows that the colon belongs to the path or query: "live/a:b"
    // ends here at the slash and counts as relative.
    if (!std::isalnum(byte) && c != '+' && c != '-' && c != '.')
      return "";
    c = static_cast<char>(std::tolower(byte));
  }
  return scheme;
}

// Kodi opens what it is handed, local files and add-on paths included: from the server only
// web URLs, or paths on the server, are played.
bool IsWebOrServerPath(const std::string& url)
{
  const std::string scheme = SchemeOf(url);
  return scheme.empty() ? StartsWith(url, "/") : scheme == "http" || scheme == "https";
}

// The '&'-separated parameters of a query that keep holds for, joined again in their order.
std::string KeptParameters(const std::string& query,
                           const std::function<bool(const std::string&)>& keep)
{
  // With a keep that rejects b, "a=1&b=2&c=3" becomes "a=1&c=3". An empty query still passes one
  // empty parameter to keep.
  std::string kept;
  // A flag rather than a test for an empty result: a kept parameter may itself be empty, and its
  // separator must still follow.
  bool first = true;
  size_t start = 0;
  while (true)
  {
    const size_t amp = query.find('&', start);
    // For the last parameter amp is npos; the count is then larger than what remains, and substr
    // takes the rest.
    const std::string parameter = query.substr(start, amp - start);
    if (keep(parameter))
    {
      kept += (first ? "" : "&") + parameter;
      first = false;
    }
    if (amp == std::string::npos)
      return kept;
    start = amp + 1;
  }
}

// The effective switches of a playback: a channel's overrides before the settings.
struct Switches
{
  bool remux;
  bool fullTranscode;
  bool directPlayForced;
};

// The first media source of a PlaybackInfo answer; null when there is none, or when it has no
// id (it would be played as something the server never offered).
Json::Value FirstMediaSource(const Json::Value& answer)
{
  // Both callers treat the null value as nothing to play and return an empty URL.
  if (!answer.isObject() || !answer.isMember("MediaSources") || answer["MediaSources"].empty())
    return Json::Value();
  const Json::Value& source = answer["MediaSources"][0];
  return jellyfin::TextMember(source, "Id").empty() ? Json::Value() : source;
}

// The two settings have similar names and must not be swapped: GetForceTranscode feeds remux,
// GetForceTranscoding feeds fullTranscode. Forced direct play has no setting behind it and comes
// from the overrides alone.
Switches SwitchesOf(const ChannelOverrides& overrides, const settings::InstanceSettings& settings)
{
  return {overrides.forceRemux.value_or(settings.GetForceTranscode()),
          overrides.forceFullTranscode.value_or(settings.GetForceTranscoding()),
          overrides.forceDirectPlay.value_or(false)};
}

// The empty indentation puts the JSON on one line, both for the request and for the log.
std::string Serialise(const Json::Value& value)
{
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

} // namespace

// sessionFile and heartbeat are built from the members settings and clock, since the parameters
// have been moved from by then. The class must therefore declare settings and clock before them.
PlaybackResolver::PlaybackResolver(const jellyfin::SharedClient& sharedClient,
                                   std::shared_ptr<settings::InstanceSettings> instanceSettings,
                                   std::shared_ptr<const utilities::Clock> instanceClock)
    : client(sharedClient), settings(std::move(instanceSettings)), clock(std::move(instanceClock)),
      sessionFile(settings, clock), heartbeat(clock), reports(sharedClient)
{
}

// Chooses between the channel's playlist URL and a stream resolved by the server. The mutex stays
// held for the whole resolution, the server's answer included, so other methods that take it wait
// that long.
std::string PlaybackResolver::ResolveLivePlayback(const data::Channel& channel,
                                                  const ChannelOverrides& overrides,
                                                  bool playlistOnly)
{
  sync::MutexLock lock(mutex);
  const std::string& playlistUrl = channel.playlistStreamUrl;
  const std::string& itemId = channel.jellyfinChannelId;
  const Switches switches = SwitchesOf(overrides, *settings);

  bool playlistDirectPlay = false;
  if (!playlistUrl.empty())
  {
    // playlistOnly overrules every switch. Otherwise forced direct play beats remux, and remux or
    // full transcoding sends the channel to the server. With no switch set, the playlist plays.
    if (playlistOnly)
      playlistDirectPlay = true;
    else if (switches.directPlayForced || switches.remux)
      playlistDirectPlay = switches.directPlayForced;
    else
      playlistDirectPlay = !switches.fullTranscode;
  }

  if (playlistDirectPlay)
  {
    std::string url = playlistUrl;
    RewriteLocalhost(url);
    // The variant that takes no lock itself, because this method already holds the mutex. It also
    // ends the previous playback.
    WritePlaylistSession(itemId);
    Logger::Log(utilities::LEVEL_DEBUG, "%s - Playlist direct play: %s", __func__,
                WebUtils::RedactUrl(url).c_str());
    return url;
  }
  // Nothing has been ended at this point, so a failure here leaves the previous playback's state
  // and reports as they were.
  if (playlistOnly || itemId.empty())
  {
    Logger::Log(utilities::LEVEL_ERROR, "%s - Nothing to play for channel %s", __func__,
                channel.channelName.c_str());
    return "";
  }
  return ResolveItem(itemId, overrides, channel.uniqueId);
}

std::string PlaybackResolver::GetItemStreamUrl(const std::string& itemId,
                                               const ChannelOverrides& overrides)
{
  sync::MutexLock lock(mutex);
  return ResolveItem(itemId, overrides);
}

// The caller holds the mutex. The order is fixed: end the previous playback, ask the server, close
// a stream that was kept open across the request, then decide when the reports may go. An
// exception gives an empty URL, and the steps after the try block run all the same.
std::string PlaybackResolver::ResolveItem(const std::string& itemId,
                                          const ChannelOverrides& overrides, int channelUid)
{
  // Lives until the method returns, so it spans everything posted on the way: the old playback's
  // stop, the new one's start and the close of a replaced stream.
  const ReportQueue::Hold resolving(reports);
  // Must come before the request: the resolution overwrites playback, and with it the ids the old
  // stop report needs.
  EndBefore(itemId, true);
  std::string url;
  try
  {
    url = GetItemStreamUrlInternal(itemId, overrides);
    // EndBefore may have set the heartbeat to follow nothing, so the channel is named again here,
    // and only once there is something to play.
    if (!url.empty())
      heartbeat.Follow(channelUid);
  }
  catch (const std::exception& e)
  {
    Logger::Log(utilities::LEVEL_ERROR, "%s - Exception parsing PlaybackInfo: %s", __func__,
                e.what());
  }
  // Runs after the answer, so that when the same item is opened again the server counts the new
  // consumer before it loses the old one.
  CloseReplacedStream();
  // A uid of 0 stands for no channel: no beat could then release the reports, so they are not
  // deferred.
  DeferReportsWhileStarting(!url.empty() && channelUid != 0);
  return url;
}

std::string PlaybackResolver::GetRecordingStreamUrl(const std::string& recordingId,
                                                    bool recordingInProgress,
                                                    const ChannelOverrides& overrides,
                                                    std::chrono::seconds duration)
{
  sync::MutexLock lock(mutex);
  return ResolveRecording(recordingId, recordingInProgress, overrides, duration);
}

// The recordings' counterpart of ResolveItem, also called with the mutex held. It passes false to
// EndBefore, so an open live stream is kept until the answer is in and then closed through the
// queue.
std::string PlaybackResolver::ResolveRecording(const std::string& recordingId,
                                               bool recordingInProgress,
                                               const ChannelOverrides& overrides,
                                               std::chrono::seconds duration)
{
  const ReportQueue::Hold resolving(reports);
  EndBefore(recordingId, false);
  std::string url;
  try
  {
    url = GetRecordingStreamUrlInternal(recordingId, recordingInProgress, overrides);
    // A length above zero is how FollowRecording tells a recording from a channel. It is set after
    // EndBefore, whose Forget clears it, and only when the resolution succeeded.
    if (!url.empty())
      playback.playableFor = PlayableFor(duration);
  }
  catch (const std::exception& e)
  {
    Logger::Log(utilities::LEVEL_ERROR, "%s - Exception parsing PlaybackInfo: %s", __func__,
                e.what());
  }
  CloseReplacedStream();
  // No heartbeat would tell when a recording plays.
  DeferReportsWhileStarting(false);
  return url;
}

// Resume also matters when this start deferred nothing: a recording or a failed start may follow a
// channel whose reports are still held back.
void PlaybackResolver::DeferReportsWhileStarting(bool channelStarts)
{
  // The stop report of the channel before and the start report of this one would share a slow
  // connection with the player's first requests; they wait until the player plays.
  if (channelStarts)
    reports.Defer();
  else
    reports.Resume();
}

// Does not take the mutex, so a beat does not wait for a resolution that holds it during a server
// request. Nothing in playback may be touched here for that reason.
void PlaybackResolver::PlayerBeat(int channelUid)
{
  // Kodi beats from when it starts the new player, which may still be closing the one before
  // and not yet have asked for its stream: the reports wait while the beats settle.
  const std::optional<std::chrono::steady_clock::duration> beating = heartbeat.Beat(channelUid);
  if (beating && *beating >= PLAYER_SETTLING)
    reports.Resume();
}

// With AutoOpenLiveStream the answer may already carry an open live stream. Whoever gives up on
// the answer after this must close that stream, as Refuse does.
jellyfin::Response PlaybackResolver::RequestPlaybackInfo(jellyfin::JellyfinClient& current,
                                                         const std::string& itemId,
                                                         const Json::Value& deviceProfile)
{
  Json::Value body;
  body["UserId"] = current.GetUserId();
  body["DeviceProfile"] = deviceProfile;
  body["AutoOpenLiveStream"] = true;
  const std::string text = Serialise(body);
  Logger::Log(utilities::LEVEL_DEBUG, "%s - PlaybackInfo request body: %s", __func__, text.c_str());
  return current.Send(jellyfin::Request::Post(
      "/Items/" + WebUtils::UrlEncode(itemId) + "/PlaybackInfo", text, jellyfin::Expect::JSON));
}

// Fills playback before the URL is judged, so that Refuse knows which stream to close. The
// playback does not count as reported until CompleteResolution.
void PlaybackResolver::RecordPlayback(const std::string& itemId, bool recordingInProgress,
                                      const Json::Value& answer, const Json::Value& source)
{
  // A bitrate that is missing, fractional or too large for an int becomes 0; asInt would throw on
  // one out of range.
  playback.sourceBitrate = source["Bitrate"].isInt() ? source["Bitrate"].asInt() : 0;
  playback.liveStreamId = source.get("LiveStreamId", "").asString();
  playback.playSessionId = answer.get("PlaySessionId", "").asString();
  playback.mediaSourceId = source.get("Id", "").asString();
  playback.itemId = itemId;
  playback.inProgress = recordingInProgress;
  // The method follows from the TranscodingUrl alone. A member that is missing, null or empty
  // reads as "" and means direct play.
  playback.playMethod =
      source.get("TranscodingUrl", "").asString().empty() ? "DirectPlay" : "Transcode";
}

// The last step of both resolutions: adapts the URL to this device, writes the session file and
// marks the playback as started. From here on the playback must be ended with a stop report.
std::string PlaybackResolver::CompleteResolution(std::string url, jellyfin::JellyfinClient& current,
                                                 const char* caller, const char* label)
{
  RewriteLocalhost(url);
  url = WebUtils::WithoutServerToken(url, current.GetBaseUrl(), current.GetAccessToken());
  Logger::Log(utilities::LEVEL_DEBUG, "%s - %s: %s", caller, label,
              WebUtils::RedactUrl(url).c_str());
  // Written before the start report is posted, so the stream's ids are already recorded when the
  // reports begin.
  sessionFile.Write(playback);
  // The flag and the position are set before the copy for the start report is taken: a live stream
  // reports position 0, while a recording reports none.
  playback.liveStreamOpen = !playback.liveStreamId.empty();
  if (playback.liveStreamOpen)
    playback.positionTicks = 0;
  // Reported even when the start report fails: the stream is open on the server all the same.
  reports.Post([started = playback](jellyfin::JellyfinClient& current)
               { PlaybackReporter::Started(current, started); });
  // From now on EndBefore, CloseLiveStream and the follow methods treat this as a playback the
  // server knows about.
  playback.reported = true;
  playback.startedAt = playback.lastReport = clock->Steady();
  return url;
}

// Called between RecordPlayback and CompleteResolution. No start was reported, so no stop is due,
// but the stream the server opened must still be closed. The empty result makes the caller treat
// the resolution as failed.
std::string PlaybackResolver::Refuse(const char* caller, const char* what, const std::string& url)
{
  Logger::Log(utilities::LEVEL_ERROR,
              "%s - The server's %s for %s has the scheme \"%s\": only http and https are played",
              caller, what, playback.itemId.c_str(), SchemeOf(url).c_str());
  // Before Forget, which clears both ids.
  if (!playback.liveStreamId.empty())
    PostClose(playback.playSessionId, playback.liveStreamId);
  Forget();
  return "";
}

std::string PlaybackResolver::GetItemStreamUrlInternal(const std::string& itemId,
                                                       const ChannelOverrides& overrides)
{
  Logger::Log(utilities::LEVEL_DEBUG, "%s - Getting stream URL for item %s", __func__,
              itemId.c_str());
  const std::shared_ptr<jellyfin::JellyfinClient> current = client.Get();
  if (!current)
    return "";

  const Switches switches = SwitchesOf(overrides, *settings);
  // Kept in playback because PostProcessTranscodingUrl reads it later; Forget leaves it in place.
  playback.maxBitrate =
      overrides.bitrateLimit.value_or(MaxBitrateForSetting(settings->GetMaxStreamingBitrate()));
  const jellyfin::Response response =
      RequestPlaybackInfo(*current, itemId, BuildDeviceProfile(*settings, overrides));
  const Json::Value& answer = response.json;
  const Json::Value source = FirstMediaSource(answer);
  // The previous playback was already forgotten, so returning here leaves nothing marked as
  // playing.
  if (source.isNull())
  {
    Logger::Log(response.LevelForCaller(),
                "%s - PlaybackInfo returned no media sources for item %s", __func__,
                itemId.c_str());
    return "";
  }
  RecordPlayback(itemId, false, answer, source);
  Logger::Log(utilities::LEVEL_DEBUG,
              "%s - LiveStreamId: %s, PlaySessionId: %s, PlayMethod: %s, SupportsDirectPlay: %s, "
              "Bitrate: %d",
              __func__, playback.liveStreamId.c_str(), playback.playSessionId.c_str(),
              playback.playMethod.c_str(),
              source.get("SupportsDirectPlay", false).asBool() ? "true" : "false",
              playback.sourceBitrate);

  const std::string baseUrl = current->GetBaseUrl();
  std::string url;
  if (playback.playMethod == "Transcode")
  {
    const std::string transcodingUrl = source["TranscodingUrl"].asString();
    if (!IsWebOrServerPath(transcodingUrl))
      return Refuse(__func__, "TranscodingUrl", transcodingUrl);
    // Without an override naming the add-on this is false, and the URL is turned towards the live
    // playlist. Recordings pass true instead.
    const bool adaptive =
        overrides.inputStreamAddon.value_or("") == utilities::inputstreams::ADAPTIVE;
    url = RewriteTranscodingUrl(baseUrl, transcodingUrl, adaptive, switches.fullTranscode,
                                switches.remux, playback.maxBitrate);
  }
  else if (!source.get("Path", "").asString().empty())
  {
    url = source["Path"].asString();
    if (!IsWebOrServerPath(url))
      return Refuse(__func__, "Path", url);
    RebaseStreamPath(url, baseUrl);
  }
  // Reached when the source has neither a TranscodingUrl nor a Path; the stream is then addressed
  // by its ids.
  if (url.empty())
    url = baseUrl + "/Videos/" + WebUtils::UrlEncode(itemId) +
          "/live.m3u8?LiveStreamId=" + WebUtils::UrlEncode(playback.liveStreamId) +
          "&MediaSourceId=" + WebUtils::UrlEncode(source.get("Id", "").asString());
  return CompleteResolution(url, *current, __func__, "Stream URL");
}

std::string PlaybackResolver::GetRecordingStreamUrlInternal(const std::string& recordingId,
                                                            bool recordingInProgress,
                                                            const ChannelOverrides& overrides)
{
  Logger::Log(utilities::LEVEL_DEBUG, "%s - Getting recording stream URL for %s", __func__,
              recordingId.c_str());
  const std::shared_ptr<jellyfin::JellyfinClient> current = client.Get();
  if (!current)
    return "";

  // A recording still being written grows: it is remuxed into segments, never played whole.
  ChannelOverrides adjusted = overrides;
  // Only these two overrides are replaced. Full transcoding and the bitrate limit still come from
  // the caller or the settings, and full transcoding still wins over remux.
  if (recordingInProgress)
  {
    adjusted.forceRemux = true;
    adjusted.forceDirectPlay = false;
  }
  // Taken from the adjusted overrides, so that the URL is rewritten by the same rules the profile
  // was built with.
  const Switches switches = SwitchesOf(adjusted, *settings);
  Json::Value profile = BuildDeviceProfile(*settings, adjusted);
  // An empty list tells the server that this device plays nothing directly, whatever the settings
  // put in the profile.
  if (recordingInProgress)
    profile["DirectPlayProfiles"] = Json::Value(Json::arrayValue);
  for (Json::Value& transcoding : profile["TranscodingProfiles"])
    transcoding["MinSegments"] = "3";

  playback.maxBitrate =
      adjusted.bitrateLimit.value_or(MaxBitrateForSetting(settings->GetMaxStreamingBitrate()));
  const jellyfin::Response response = RequestPlaybackInfo(*current, recordingId, profile);
  const Json::Value& answer = response.json;
  const Json::Value source = FirstMediaSource(answer);
  if (source.isNull())
  {
    Logger::Log(response.LevelForCaller(),
                "%s - PlaybackInfo returned no media sources for recording %s", __func__,
                recordingId.c_str());
    return "";
  }
  RecordPlayback(recordingId, recordingInProgress, answer, source);
  Logger::Log(utilities::LEVEL_DEBUG, "%s - LiveStreamId: %s, PlayMethod: %s, TranscodingUrl: %s",
              __func__, playback.liveStreamId.c_str(), playback.playMethod.c_str(),
              playback.playMethod == "Transcode" ? "present" : "absent");

  const std::string baseUrl = current->GetBaseUrl();
  const std::string transcodingUrl = source.get("TranscodingUrl", "").asString();
  // Checked before the rewrite, which would otherwise keep an absolute URL with a foreign scheme
  // as it is.
  if (playback.playMethod == "Transcode" && !IsWebOrServerPath(transcodingUrl))
    return Refuse(__func__, "TranscodingUrl", transcodingUrl);
  // Direct play uses the server's static stream and not the source's Path, unlike a channel. The
  // true keeps the playlist name the server chose.
  std::string url =
      playback.playMethod == "Transcode"
          ? RewriteTranscodingUrl(baseUrl, transcodingUrl, true, switches.fullTranscode,
                                  switches.remux, playback.maxBitrate)
          : baseUrl + "/Videos/" + WebUtils::UrlEncode(recordingId) + "/stream?static=true";
  return CompleteResolution(url, *current, __func__, "Recording stream URL");
}

// Holds the mutex just long enough to copy the limit. The resolutions already hold it, so they
// call RewriteTranscodingUrl directly.
std::string PlaybackResolver::PostProcessTranscodingUrl(const std::string& baseUrl,
                                                        const std::string& transcodingUrl,
                                                        bool adaptive, bool fullTranscode,
                                                        bool remux) const
{
  int32_t limit;
  {
    sync::MutexLock lock(mutex);
    limit = playback.maxBitrate;
  }
  return RewriteTranscodingUrl(baseUrl, transcodingUrl, adaptive, fullTranscode, remux, limit);
}

std::string PlaybackResolver::RewriteTranscodingUrl(const std::string& baseUrl,
                                                    const std::string& transcodingUrl,
                                                    bool adaptive, bool fullTranscode, bool remux,
                                                    int32_t limit) const
{
  // The server writes a server-relative URL without its base path (StreamInfo.ToUrl); an
  // absolute one stays where the server put it.
  const bool serverRelative = SchemeOf(transcodingUrl).empty();
  const auto located = [&](const std::string& url)
  { return serverRelative ? WebUtils::JoinServerPath(baseUrl, url) : url; };
  const size_t question = transcodingUrl.find('?');
  // Without a query there are no parameters to change, and the playlist's name stays as well.
  if (question == std::string::npos)
    return located(transcodingUrl);
  std::string path = transcodingUrl.substr(0, question);
  const std::string query = transcodingUrl.substr(question + 1);

  // No limit has been stored before the first resolution; the setting then decides.
  if (limit < 1)
    limit = MaxBitrateForSetting(settings->GetMaxStreamingBitrate());
  const bool unlimited = limit >= UNLIMITED_FROM;
  // Full transcoding cancels remux. A pure remux re-encodes no video to a target rate, so its
  // bitrate parameters are left alone, as they are when there is no limit.
  const bool remuxOnly = remux && !fullTranscode;
  const bool splitBitrate = !remuxOnly && !unlimited;

  // Parameters that are set again below are removed first, so that none appears twice.
  // allowVideoStreamCopy goes in every case and returns only for a full transcode, as false. The
  // names are matched with their exact case.
  std::string rebuilt =
      KeptParameters(query,
                     [&](const std::string& parameter)
                     {
                       return !(StartsWith(parameter, "allowVideoStreamCopy=") ||
                                (fullTranscode && StartsWith(parameter, "allowAudioStreamCopy=")) ||
                                (splitBitrate && (StartsWith(parameter, "AudioBitrate=") ||
                                                  StartsWith(parameter, "VideoBitrate="))));
                     });
  const auto append = [&rebuilt](const std::string& parameter)
  { rebuilt += (rebuilt.empty() ? "" : "&") + parameter; };
  if (splitBitrate)
  {
    // The two parts add up to the limit: 2000000 gives 200000 for audio and 1800000 for video;
    // 8000000 gives 384000 and 7616000.
    const int32_t audio = std::min(limit / 10, AUDIO_BITRATE_CAP);
    append("VideoBitrate=" + std::to_string(limit - audio));
    append("AudioBitrate=" + std::to_string(audio));
  }
  if (fullTranscode)
  {
    append("allowVideoStreamCopy=false");
    append("allowAudioStreamCopy=false");
  }

  // Without inputstream.adaptive the single-variant live playlist plays instead of the master.
  if (!adaptive)
  {
    // The name "stream" is preferred to "master": "/videos/1/master.m3u8" becomes
    // "/videos/1/live.m3u8". The query is not searched, and a path with neither word stays as it
    // is.
    const std::string word = path.find("stream") != std::string::npos ? "stream" : "master";
    const size_t at = path.find(word);
    if (at != std::string::npos)
      path.replace(at, word.size(), "live");
  }
  return located(path) + "?" + rebuilt;
}

// A loopback host in the server's answer means the server's own machine, but on this device it
// would mean the device itself. Only the host is replaced; scheme, port and path stay. Without a
// configured host the URL is left alone.
void PlaybackResolver::RewriteLocalhost(std::string& url) const
{
  const std::string host = settings->GetJellyfinHost();
  WebUtils::UrlAuthority authority;
  if (host.empty() || !HasLoopbackHost(url, authority))
    return;
  url.replace(authority.hostBegin, authority.hostEnd - authority.hostBegin, host);
}

// Live stream files are fetched from the configured base URL, whatever host or prefix the server
// wrote: "/x/LiveTv/LiveStreamFiles/1/stream.ts" becomes the base URL followed by
// "/LiveTv/LiveStreamFiles/1/stream.ts". Other relative paths are joined to the base, and other
// absolute URLs stay unchanged.
void PlaybackResolver::RebaseStreamPath(std::string& url, const std::string& baseUrl)
{
  const bool serverRelative = SchemeOf(url).empty();
  WebUtils::UrlAuthority authority;
  if (baseUrl.empty() || (!serverRelative && !WebUtils::SplitAuthority(url, authority)))
    return;
  const std::string path = serverRelative ? url : url.substr(authority.authorityEnd);
  const size_t files = path.find(LIVE_STREAM_FILES_PATH);
  if (files != std::string::npos)
    url = baseUrl + path.substr(files);
  else if (serverRelative)
    url = WebUtils::JoinServerPath(baseUrl, path);
}

// A reported playback gets its stop report, which also closes its stream; a playlist session,
// which was not reported, is merely forgotten.
void PlaybackResolver::CloseLiveStream()
{
  sync::MutexLock lock(mutex);
  if (playback.reported)
    EndReported();
  else
    Forget();
}

void PlaybackResolver::PostEnd()
{
  // Posted instead of called, because CloseLiveStream takes the mutex and would make the caller
  // wait for a running resolution. Resume follows so that a channel's deferral does not hold the
  // task back.
  reports.Post([this](jellyfin::JellyfinClient&) { CloseLiveStream(); });
  reports.Resume();
}

bool PlaybackResolver::WaitForReports(std::chrono::steady_clock::time_point deadline)
{
  return reports.WaitUntilDone(deadline);
}

void PlaybackResolver::PlayerStopped(const std::string& itemId,
                                     std::optional<int64_t> positionTicks)
{
  sync::MutexLock lock(mutex);
  // A stop that names another item belongs to an earlier playback and must not end the current
  // one.
  if (!playback.reported || itemId.empty() || itemId != playback.itemId)
    return;
  // Set before EndReported, which copies playback into the report. An empty position makes the
  // server receive a failed stop.
  playback.positionTicks = positionTicks;
  EndReported();
}

// Made to be called repeatedly: each call releases overdue reports, moves a live position on, and
// then either ends the playback or reports progress when it is due.
void PlaybackResolver::FollowPlayer()
{
  sync::MutexLock lock(mutex);
  // Stands before the early return below, since a player that sends no beats would otherwise leave
  // the reports deferred.
  if (clock->Steady() - playback.startedAt >= PLAYER_START)
    reports.Resume();
  const std::optional<std::chrono::steady_clock::time_point> beat = heartbeat.Last();
  // No beat: a recording, or a channel Kodi does not ask about. A beat older than the start is
  // one that raced the previous playback's end.
  if (!playback.reported || !beat || *beat <= playback.startedAt)
    return;
  const auto now = clock->Steady();
  // Counted up to the last beat in whole seconds, not up to now: a last beat 42.7 s after the
  // start gives 42 s. The silence that reveals a stop therefore does not lengthen the position.
  if (playback.liveStreamOpen)
    playback.positionTicks =
        std::chrono::duration_cast<std::chrono::seconds>(*beat - playback.startedAt).count() *
        jellyfin::TICKS_PER_SECOND;
  if (heartbeat.SilentFor(PLAYER_SILENCE))
  {
    Logger::Log(utilities::LEVEL_INFO, "%s - Kodi's player stopped playing %s", __func__,
                playback.playSessionId.c_str());
    EndReported();
    return;
  }
  if (now - playback.lastReport < PROGRESS_INTERVAL)
    return;
  // The report gets its own copy, because it may be sent after playback has moved on to something
  // else.
  reports.Post([progress = playback](jellyfin::JellyfinClient& current)
               { PlaybackReporter::Progress(current, progress); });
  // Counts from the posting and not from the server's answer, so a failed report is not repeated
  // before the next interval.
  playback.lastReport = now;
}

void PlaybackResolver::FollowRecording()
{
  sync::MutexLock lock(mutex);
  // A zero length means that no recording plays, so channels and playlist sessions are skipped.
  if (!playback.reported || playback.playableFor == std::chrono::steady_clock::duration::zero())
    return;
  const auto now = clock->Steady();
  // With a duration of ninety minutes this holds from 2 h 30 min after the start.
  if (now - playback.startedAt >= playback.playableFor)
  {
    Logger::Log(utilities::LEVEL_INFO, "%s - Recording %s can no longer be playing", __func__,
                playback.itemId.c_str());
    // Where it stopped is unknown: the stop names no position and says it failed.
    playback.positionTicks.reset();
    EndReported();
    return;
  }
  if (now - playback.lastReport < PROGRESS_INTERVAL)
    return;
  reports.Post([checkIn = playback](jellyfin::JellyfinClient& current)
               { PlaybackReporter::CheckIn(current, checkIn); });
  playback.lastReport = now;
}

void PlaybackResolver::ClosePendingStreams()
{
  // After the closes posted before: a stream whose close is on its way is not closed twice.
  reports.Post([this](jellyfin::JellyfinClient& current) { ClosePendingStreams(current); });
}

void PlaybackResolver::ClosePendingStreams(jellyfin::JellyfinClient& current)
{
  // Read under the lock, so that no copy a resolution writes meanwhile is among them; closed
  // without it, so that no resolution waits for these requests.
  std::vector<SessionFile::PendingStream> streams;
  {
    sync::MutexLock lock(mutex);
    // The server counts every open: a stream it handed this playback again holds one more
    // consumer, which an earlier run's copy closes.
    for (const SessionFile::PendingStream& stream : sessionFile.PendingStreams())
      if (stream.playSessionId != playback.playSessionId)
        streams.push_back(stream);
  }
  // A close the server does not accept leaves the stream pending, so a later call tries it again.
  for (const SessionFile::PendingStream& stream : streams)
    CloseStream(current, stream.playSessionId, stream.liveStreamId);
}

// Ends the previous playback before the next is resolved; the mutex must be held. A stream is
// closed at once, ahead of the next request, if another item is about to open its own. Otherwise
// it is put in replaced, and the caller must call CloseReplacedStream after the answer.
void PlaybackResolver::EndBefore(const std::string& nextItemId, bool nextOpensStream)
{
  replaced = {};
  if (playback.reported)
  {
    // The stop report leaves the stream out: it is closed once, here or after the answer.
    PostStopped(false);
    const std::shared_ptr<jellyfin::JellyfinClient> current = client.Get();
    if (playback.liveStreamOpen && nextOpensStream && playback.itemId != nextItemId && current)
      CloseStream(*current, playback.playSessionId, playback.liveStreamId);
    else if (playback.liveStreamOpen)
      replaced = {playback.playSessionId, playback.liveStreamId};
  }
  // Also clears a playlist session, which was not reported. PostStopped and replaced have taken
  // their copies by now.
  Forget();
}

void PlaybackResolver::CloseReplacedStream()
{
  if (!replaced.liveStreamId.empty())
    PostClose(replaced.playSessionId, replaced.liveStreamId);
  replaced = {};
}

// The order matters: the stop report copies playback, Forget empties it, and the write then
// records that nothing plays. The caller holds the mutex.
void PlaybackResolver::EndReported()
{
  PostStopped(playback.liveStreamOpen);
  Forget();
  sessionFile.Write(playback);
}

void PlaybackResolver::PostStopped(bool withStream)
{
  // Copies playback, since both callers clear it soon after. A stop that names the stream makes
  // the server close it; if that report fails, the stream is closed with a request of its own, so
  // that it does not stay open.
  reports.Post(
      [this, stopped = playback, withStream](jellyfin::JellyfinClient& current)
      {
        if (!PlaybackReporter::Stopped(current, stopped, withStream))
        {
          if (withStream)
            CloseStream(current, stopped.playSessionId, stopped.liveStreamId);
        }
        else if (withStream)
        {
          sessionFile.RemovePending(stopped.playSessionId);
        }
      });
}

void PlaybackResolver::PostClose(const std::string& playSessionId, const std::string& liveStreamId)
{
  // The ids are captured by value: the callers clear the originals before the task may run.
  reports.Post([this, playSessionId, liveStreamId](jellyfin::JellyfinClient& current)
               { CloseStream(current, playSessionId, liveStreamId); });
}

void PlaybackResolver::CloseStream(jellyfin::JellyfinClient& current,
                                   const std::string& playSessionId,
                                   const std::string& liveStreamId) const
{
  // The pending entry goes only once the server has accepted the close; until then
  // ClosePendingStreams can still find it.
  if (PlaybackReporter::CloseLiveStream(current, liveStreamId))
    sessionFile.RemovePending(playSessionId);
}

// Clears the state without telling the server, so reports and closes must be posted first. The
// bitrates, the times and inProgress keep their old values.
void PlaybackResolver::Forget()
{
  if (playback.liveStreamId.empty() && playback.playSessionId.empty())
    return;
  Logger::Log(utilities::LEVEL_INFO, "%s - Clearing session %s, stream %s", "CloseLiveStream",
              playback.playSessionId.c_str(), playback.liveStreamId.c_str());
  playback.liveStreamId.clear();
  playback.playSessionId.clear();
  playback.mediaSourceId.clear();
  playback.itemId.clear();
  playback.playMethod.clear();
  playback.reported = false;
  playback.liveStreamOpen = false;
  playback.positionTicks.reset();
  playback.playableFor = {};
  // Channel 0 stands for none, so beats of the ended channel no longer count for a playback.
  heartbeat.Follow(0);
}

void PlaybackResolver::WriteSessionFile()
{
  sync::MutexLock lock(mutex);
  sessionFile.Write(playback);
}

void PlaybackResolver::WritePlaylistSessionFile(const std::string& itemId)
{
  sync::MutexLock lock(mutex);
  WritePlaylistSession(itemId);
}

// The caller holds the mutex. The session is written to the file but not reported to the server,
// so the follow methods and PlayerStopped pass over it.
void PlaybackResolver::WritePlaylistSession(const std::string& itemId)
{
  // The playlist plays without the server: whatever it held for the previous playback goes.
  const ReportQueue::Hold resolving(reports);
  // With no next item and no next stream, an open stream lands in replaced; no answer is awaited,
  // so it is closed straight away.
  EndBefore("", false);
  CloseReplacedStream();
  // The server gives no session id here, so one is made from the item and the wall clock: item
  // "abc" at second 1000 gives "abc-1000". The steady clock would not do, as its zero point may
  // differ between runs.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(clock->Now().time_since_epoch()).count();
  playback.itemId = itemId;
  playback.inProgress = false;
  playback.playMethod = "DirectPlay";
  playback.playSessionId = itemId + "-" + std::to_string(seconds);
  sessionFile.Write(playback);
}

std::string PlaybackResolver::GetPlayingItemId() const
{
  // Read from the session file and not from playback, so it needs no lock and does not wait for a
  // resolution.
  return sessionFile.ReadPlayingItemId();
}

std::string PlaybackResolver::GetPlaySessionId() const
{
  // Waits while a resolution runs, and gives an empty id once the playback has been forgotten.
  sync::MutexLock lock(mutex);
  return playback.playSessionId;
}

} // namespace orvane::playback
