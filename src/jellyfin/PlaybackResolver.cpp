// SPDX-License-Identifier: GPL-2.0-or-later
// Playback resolution: which URL Kodi opens for a channel or a recording, either the channel's
// playlist URL or what the server's PlaybackInfo answer leads to.
#include "JellyfinChannelLoader.h"

#include "data/Channel.h"
#include "jellyfin/AnswerValues.h"
#include "jellyfin/JellyfinClient.h"
#include "settings/InstanceSettings.h"
#include "utilities/Logger.h"
#include "utilities/WebUtils.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace orvane::jellyfin
{

using utilities::Logger;
using utilities::WebUtils;

namespace
{

// Compared with a channel's inputstream override to decide whether a live transcode keeps the
// server's own playlist path.
const std::string ADAPTIVE_INPUTSTREAM = "inputstream.adaptive";
const std::string LIVE_STREAM_FILES_PATH = "/LiveTv/LiveStreamFiles/";
// Upper bound of the audio share in PostProcessTranscodingUrl: a tenth of the limit reaches it at
// 3840000, and above that the surplus goes to video.
constexpr int32_t AUDIO_BITRATE_CAP = 384000;
// A limit from this value upward counts as no limit, so the server's own bitrate parameters stay
// in the URL.
constexpr int32_t UNLIMITED_FROM = 1000000000;

// A text shorter than the prefix simply compares unequal; position 0 is valid even for an empty
// text, so nothing throws.
bool StartsWith(const std::string& text, const std::string& prefix)
{
  return text.compare(0, prefix.size(), prefix) == 0;
}

// True when the URL's host is a loopback host; authority receives the URL's offsets.
bool HasLoopbackHost(const std::string& url, WebUtils::UrlAuthority& authority)
{
  // The offsets are read only after the split succeeded, so the order of the two conditions
  // matters.
  return WebUtils::SplitAuthority(url, authority) &&
         WebUtils::IsLoopbackHost(
             url.substr(authority.hostBegin, authority.hostEnd - authority.hostBegin));
}

// The token goes only to URLs on the server's own origin, so a stream hosted elsewhere never
// receives it. A URL that already contains "ApiKey=" is left alone, which keeps the fallback URLs
// built below from carrying the key twice.
void AppendApiKeyIfOnOrigin(std::string& url, const std::string& baseUrl, const std::string& token)
{
  if (!WebUtils::IsOnOrigin(url, baseUrl) || url.find("ApiKey=") != std::string::npos)
    return;
  url += (url.find('?') != std::string::npos ? "&" : "?");
  url += "ApiKey=" + token;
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
  // A non-object answer is turned away before isMember, which may throw on other JSON types. A
  // missing, null or empty "MediaSources" gives null too.
  if (!answer.isObject() || !answer.isMember("MediaSources") || answer["MediaSources"].empty())
    return Json::Value();
  const Json::Value& source = answer["MediaSources"][0];
  return TextMember(source, "Id").empty() ? Json::Value() : source;
}

// The two settings have similar names but different effects: GetForceTranscode feeds remux,
// GetForceTranscoding feeds fullTranscode. Forced direct play has no setting behind it and is off
// unless the channel asks for it. An override of false also wins over a setting of true.
Switches SwitchesOf(const ChannelOverrides& overrides, const InstanceSettings& settings)
{
  return {overrides.forceRemux.value_or(settings.GetForceTranscode()),
          overrides.forceFullTranscode.value_or(settings.GetForceTranscoding()),
          overrides.forceDirectPlay.value_or(false)};
}

std::string Serialise(const Json::Value& value)
{
  Json::StreamWriterBuilder writer;
  // Empty indentation keeps the JSON on one line, for the request body and the log alike.
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

} // namespace

// Decides between the channel's playlist URL, played without asking the server for playback
// information, and a PlaybackInfo request for the channel's item. An empty result means that
// nothing can be played.
std::string JellyfinChannelLoader::ResolveLivePlayback(const data::Channel& channel,
                                                       const ChannelOverrides& overrides,
                                                       bool playlistOnly)
{
  // The mutex must be recursive: WritePlaylistSessionFile and GetItemStreamUrlInternal lock it
  // again on this thread.
  std::lock_guard<std::recursive_mutex> lock(playbackMutex);
  const std::string& playlistUrl = channel.playlistStreamUrl;
  const std::string& itemId = channel.jellyfinChannelId;
  const Switches switches = SwitchesOf(overrides, *settings);

  bool playlistDirectPlay = false;
  if (!playlistUrl.empty())
  {
    // playlistOnly beats every switch, then forced direct play beats remux and full transcoding.
    // With remux on and direct play not forced, the server is asked; with all three off, the
    // playlist plays.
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
    // Replaces the previous playback's state and publishes this one. The URL skips
    // CompleteResolution, so no ApiKey is added to it.
    WritePlaylistSessionFile(itemId);
    Logger::Log(utilities::LEVEL_DEBUG, "%s - Playlist direct play: %s", __func__,
                WebUtils::RedactUrl(url).c_str());
    return url;
  }
  // Also reached when the switches rule out an existing playlist but the channel has no item id:
  // the playlist is not used as a fallback.
  if (playlistOnly || itemId.empty())
  {
    Logger::Log(utilities::LEVEL_ERROR, "%s - Nothing to play for channel %s", __func__,
                channel.channelName.c_str());
    return "";
  }
  return GetItemStreamUrl(itemId, overrides);
}

// Turns exceptions, such as a JSON member of an unexpected type, into an empty URL; the lock taken
// inside is released as the exception passes.
std::string JellyfinChannelLoader::GetItemStreamUrl(const std::string& itemId,
                                                    const ChannelOverrides& overrides)
{
  try
  {
    return GetItemStreamUrlInternal(itemId, overrides);
  }
  catch (const std::exception& e)
  {
    Logger::Log(utilities::LEVEL_ERROR, "%s - Exception parsing PlaybackInfo: %s", __func__,
                e.what());
    return "";
  }
}

std::string JellyfinChannelLoader::GetRecordingStreamUrl(const std::string& recordingId,
                                                         bool recordingInProgress,
                                                         const ChannelOverrides& overrides)
{
  try
  {
    return GetRecordingStreamUrlInternal(recordingId, recordingInProgress, overrides);
  }
  catch (const std::exception& e)
  {
    Logger::Log(utilities::LEVEL_ERROR, "%s - Exception parsing PlaybackInfo: %s", __func__,
                e.what());
    return "";
  }
}

Json::Value JellyfinChannelLoader::RequestPlaybackInfo(JellyfinClient& current,
                                                       const std::string& itemId,
                                                       const Json::Value& deviceProfile)
{
  Json::Value body;
  body["UserId"] = current.GetUserId();
  body["DeviceProfile"] = deviceProfile;
  // Has the server open the live stream while answering, so that the media source can bring the
  // LiveStreamId that RecordPlayback stores.
  body["AutoOpenLiveStream"] = true;
  const std::string text = Serialise(body);
  Logger::Log(utilities::LEVEL_DEBUG, "%s - PlaybackInfo request body: %s", __func__, text.c_str());
  return current.SendPost("/Items/" + WebUtils::UrlEncode(itemId) + "/PlaybackInfo", text);
}

// Takes no lock itself: both callers hold playbackMutex. It must run before the URL is chosen,
// which depends on playMethod, and before WriteSessionFile, which publishes these fields.
void JellyfinChannelLoader::RecordPlayback(const std::string& itemId, bool recordingInProgress,
                                           const Json::Value& answer, const Json::Value& source)
{
  // A missing, non-numeric or too large bitrate becomes 0: 8000000 is kept, 3000000000 does not
  // fit an int.
  sourceBitrate = source["Bitrate"].isInt() ? source["Bitrate"].asInt() : 0;
  liveStreamId = source.get("LiveStreamId", "").asString();
  playSessionId = answer.get("PlaySessionId", "").asString();
  mediaSourceId = source.get("Id", "").asString();
  currentItemId = itemId;
  inProgress = recordingInProgress;
  // "Transcode" therefore guarantees a non-empty TranscodingUrl, which the callers read without
  // another check.
  playMethod = source.get("TranscodingUrl", "").asString().empty() ? "DirectPlay" : "Transcode";
}

// Last step of both server-based resolutions. The host is rewritten before the key is added,
// because a loopback URL may match the server's origin only afterwards. The caller's name is
// passed in since __func__ here would name this method.
std::string JellyfinChannelLoader::CompleteResolution(std::string url,
                                                      const JellyfinClient& current,
                                                      const char* caller, const char* label)
{
  RewriteLocalhost(url);
  AppendApiKeyIfOnOrigin(url, current.GetBaseUrl(), current.GetAccessToken());
  Logger::Log(utilities::LEVEL_DEBUG, "%s - %s: %s", caller, label,
              WebUtils::RedactUrl(url).c_str());
  // Written only once a URL exists; a resolution that fails earlier leaves the previous
  // session.json in place.
  WriteSessionFile();
  return url;
}

std::string JellyfinChannelLoader::GetItemStreamUrlInternal(const std::string& itemId,
                                                            const ChannelOverrides& overrides)
{
  // Held through the server request as well, so other users of the playback state wait until the
  // answer is in.
  std::lock_guard<std::recursive_mutex> lock(playbackMutex);
  Logger::Log(utilities::LEVEL_DEBUG, "%s - Getting stream URL for item %s", __func__,
              itemId.c_str());
  // The old ids are cleared before anything can fail, so a failed start does not keep the previous
  // playback's session.
  CloseLiveStream();
  // The local shared_ptr keeps this client alive until the method returns.
  const std::shared_ptr<JellyfinClient> current = client.Get();
  if (!current)
    return "";

  const Switches switches = SwitchesOf(overrides, *settings);
  // Kept as a member because PostProcessTranscodingUrl reads it; a channel's own limit goes before
  // the setting.
  maxBitrate =
      overrides.bitrateLimit.value_or(MaxBitrateForSetting(settings->GetMaxStreamingBitrate()));
  const Json::Value answer = RequestPlaybackInfo(*current, itemId, BuildDeviceProfile(overrides));
  const Json::Value source = FirstMediaSource(answer);
  if (source.isNull())
  {
    Logger::Log(JellyfinClient::LevelForUnusable(answer),
                "%s - PlaybackInfo returned no media sources for item %s", __func__,
                itemId.c_str());
    return "";
  }
  RecordPlayback(itemId, false, answer, source);
  Logger::Log(utilities::LEVEL_DEBUG,
              "%s - LiveStreamId: %s, PlaySessionId: %s, PlayMethod: %s, SupportsDirectPlay: %s, "
              "Bitrate: %d",
              __func__, liveStreamId.c_str(), playSessionId.c_str(), playMethod.c_str(),
              source.get("SupportsDirectPlay", false).asBool() ? "true" : "false", sourceBitrate);

  const std::string baseUrl = current->GetBaseUrl();
  std::string url;
  if (playMethod == "Transcode")
  {
    const bool adaptive = overrides.inputStreamAddon.value_or("") == ADAPTIVE_INPUTSTREAM;
    url = PostProcessTranscodingUrl(baseUrl, source["TranscodingUrl"].asString(), adaptive,
                                    switches.fullTranscode, switches.remux);
  }
  else if (!source.get("Path", "").asString().empty())
  {
    url = source["Path"].asString();
    // Must come before CompleteResolution: once RewriteLocalhost has changed the host, the URL no
    // longer counts as loopback and would keep its old port.
    RebaseLoopbackStreamFile(url, baseUrl);
  }
  // Reached only for a source with neither TranscodingUrl nor Path; the playlist is then addressed
  // through the ids the server returned.
  if (url.empty())
    url = baseUrl + "/Videos/" + WebUtils::UrlEncode(itemId) +
          "/live.m3u8?LiveStreamId=" + WebUtils::UrlEncode(liveStreamId) +
          "&MediaSourceId=" + WebUtils::UrlEncode(source.get("Id", "").asString()) +
          "&ApiKey=" + current->GetAccessToken();
  return CompleteResolution(url, *current, __func__, "Stream URL");
}

std::string JellyfinChannelLoader::GetRecordingStreamUrlInternal(const std::string& recordingId,
                                                                 bool recordingInProgress,
                                                                 const ChannelOverrides& overrides)
{
  std::lock_guard<std::recursive_mutex> lock(playbackMutex);
  Logger::Log(utilities::LEVEL_DEBUG, "%s - Getting recording stream URL for %s", __func__,
              recordingId.c_str());
  CloseLiveStream();
  const std::shared_ptr<JellyfinClient> current = client.Get();
  if (!current)
    return "";

  // A recording still being written grows: it is remuxed into segments, never played whole.
  ChannelOverrides adjusted = overrides;
  // Changed in the copy, so that the switches and the device profile both see it and a channel's
  // forced direct play cannot win. Full transcoding stays as configured.
  if (recordingInProgress)
  {
    adjusted.forceRemux = true;
    adjusted.forceDirectPlay = false;
  }
  const Switches switches = SwitchesOf(adjusted, *settings);
  Json::Value profile = BuildDeviceProfile(adjusted);
  // With no direct play profile to match, the server is steered towards a TranscodingUrl for the
  // growing file.
  if (recordingInProgress)
    profile["DirectPlayProfiles"] = Json::Value(Json::arrayValue);
  // If the profile has no "TranscodingProfiles", the lookup adds a null member and the loop does
  // nothing.
  for (Json::Value& transcoding : profile["TranscodingProfiles"])
    transcoding["MinSegments"] = "3";

  maxBitrate =
      adjusted.bitrateLimit.value_or(MaxBitrateForSetting(settings->GetMaxStreamingBitrate()));
  const Json::Value answer = RequestPlaybackInfo(*current, recordingId, profile);
  const Json::Value source = FirstMediaSource(answer);
  if (source.isNull())
  {
    Logger::Log(JellyfinClient::LevelForUnusable(answer),
                "%s - PlaybackInfo returned no media sources for recording %s", __func__,
                recordingId.c_str());
    return "";
  }
  RecordPlayback(recordingId, recordingInProgress, answer, source);
  Logger::Log(utilities::LEVEL_DEBUG, "%s - LiveStreamId: %s, PlayMethod: %s, TranscodingUrl: %s",
              __func__, liveStreamId.c_str(), playMethod.c_str(),
              playMethod == "Transcode" ? "present" : "absent");

  const std::string baseUrl = current->GetBaseUrl();
  // Recordings pass adaptive as true, so the path of their transcoding URL stays unchanged.
  // Without transcoding, static=true requests the file as it is.
  std::string url = playMethod == "Transcode"
                        ? PostProcessTranscodingUrl(baseUrl, source["TranscodingUrl"].asString(),
                                                    true, switches.fullTranscode, switches.remux)
                        : baseUrl + "/Videos/" + WebUtils::UrlEncode(recordingId) +
                              "/stream?static=true&ApiKey=" + current->GetAccessToken();
  return CompleteResolution(url, *current, __func__, "Recording stream URL");
}

// Keeps the server's transcoding URL but replaces the query parameters that decide on bitrates and
// stream copying. A URL without a query is only prefixed with the base URL.
std::string JellyfinChannelLoader::PostProcessTranscodingUrl(const std::string& baseUrl,
                                                             const std::string& transcodingUrl,
                                                             bool adaptive, bool fullTranscode,
                                                             bool remux) const
{
  const size_t question = transcodingUrl.find('?');
  if (question == std::string::npos)
    return baseUrl + transcodingUrl;
  std::string path = transcodingUrl.substr(0, question);
  const std::string query = transcodingUrl.substr(question + 1);

  int32_t limit;
  {
    std::lock_guard<std::recursive_mutex> lock(playbackMutex);
    limit = maxBitrate;
  }
  // No usable limit has been stored, so the setting decides.
  if (limit < 1)
    limit = MaxBitrateForSetting(settings->GetMaxStreamingBitrate());
  const bool unlimited = limit >= UNLIMITED_FROM;
  const bool remuxOnly = remux && !fullTranscode;
  // A pure remux copies the streams, so bitrates are not imposed. Full transcoding together with
  // remux still gets the split.
  const bool splitBitrate = !remuxOnly && !unlimited;

  std::vector<std::string> kept;
  size_t start = 0;
  while (true)
  {
    const size_t amp = query.find('&', start);
    const std::string parameter = query.substr(start, amp - start);
    // allowVideoStreamCopy is dropped in every case and comes back, as false, only for full
    // transcoding. The bitrates are dropped only when new ones are appended below, so neither
    // appears twice.
    const bool drop = StartsWith(parameter, "allowVideoStreamCopy=") ||
                      (fullTranscode && StartsWith(parameter, "allowAudioStreamCopy=")) ||
                      (splitBitrate && (StartsWith(parameter, "AudioBitrate=") ||
                                        StartsWith(parameter, "VideoBitrate=")));
    if (!drop)
      kept.push_back(parameter);
    // For the last parameter amp is npos, and substr above has already taken everything to the
    // end.
    if (amp == std::string::npos)
      break;
    start = amp + 1;
  }

  std::string rebuilt;
  for (size_t i = 0; i < kept.size(); ++i)
    rebuilt += (i == 0 ? "" : "&") + kept[i];
  const auto append = [&rebuilt](const std::string& parameter)
  { rebuilt += (rebuilt.empty() ? "" : "&") + parameter; };
  if (splitBitrate)
  {
    // The two shares add up to the limit: 2000000 gives 200000 audio and 1800000 video; 8000000
    // gives the capped 384000 and 7616000.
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
    // "stream" is looked for before "master", and only the first occurrence changes:
    // "/videos/42/master.m3u8" becomes "/videos/42/live.m3u8". The query was cut off earlier, so
    // its text cannot match.
    const std::string word = path.find("stream") != std::string::npos ? "stream" : "master";
    const size_t at = path.find(word);
    if (at != std::string::npos)
      path.replace(at, word.size(), "live");
  }
  return baseUrl + path + "?" + rebuilt;
}

// Swaps only the host, so a port and path stay: "localhost:8096/x" with host "tvbox" becomes
// "tvbox:8096/x". Without a configured host the URL is left as it is.
void JellyfinChannelLoader::RewriteLocalhost(std::string& url) const
{
  const std::string host = settings->GetJellyfinHost();
  WebUtils::UrlAuthority authority;
  if (host.empty() || !HasLoopbackHost(url, authority))
    return;
  url.replace(authority.hostBegin, authority.hostEnd - authority.hostBegin, host);
}

// Replaces everything before the path, port included, with the base URL, but only for the server's
// live stream files. Other loopback URLs may belong to another service on that machine and must
// keep their port.
void JellyfinChannelLoader::RebaseLoopbackStreamFile(std::string& url, const std::string& baseUrl)
{
  WebUtils::UrlAuthority authority;
  if (baseUrl.empty() || !HasLoopbackHost(url, authority))
    return;
  const std::string rest = url.substr(authority.authorityEnd);
  if (StartsWith(rest, LIVE_STREAM_FILES_PATH))
    url = baseUrl + rest;
}

} // namespace orvane::jellyfin
