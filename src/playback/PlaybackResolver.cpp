// SPDX-License-Identifier: GPL-2.0-or-later
#include "playback/PlaybackResolver.h"

#include "data/Channel.h"
#include "jellyfin/AnswerValues.h"
#include "jellyfin/JellyfinClient.h"
#include "jellyfin/SharedClient.h"
#include "playback/DeviceProfile.h"
#include "settings/InstanceSettings.h"
#include "utilities/InputStreams.h"
#include "utilities/Logger.h"
#include "utilities/WebUtils.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <vector>

namespace orvane::jellyfin
{

using utilities::Logger;
using utilities::WebUtils;

namespace
{

const std::string LIVE_STREAM_FILES_PATH = "/LiveTv/LiveStreamFiles/";
constexpr int32_t AUDIO_BITRATE_CAP = 384000;
constexpr int32_t UNLIMITED_FROM = 1000000000;

bool StartsWith(const std::string& text, const std::string& prefix)
{
  return text.compare(0, prefix.size(), prefix) == 0;
}

// True when the URL's host is a loopback host; authority receives the URL's offsets.
bool HasLoopbackHost(const std::string& url, WebUtils::UrlAuthority& authority)
{
  return WebUtils::SplitAuthority(url, authority) &&
         WebUtils::IsLoopbackHost(
             url.substr(authority.hostBegin, authority.hostEnd - authority.hostBegin));
}

// Scheme, host and port of a base URL: the server-relative URLs of its answers carry the
// server's base path already.
std::string OriginOf(const std::string& baseUrl)
{
  WebUtils::UrlAuthority authority;
  return WebUtils::SplitAuthority(baseUrl, authority) ? baseUrl.substr(0, authority.authorityEnd)
                                                      : baseUrl;
}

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
  if (!answer.isObject() || !answer.isMember("MediaSources") || answer["MediaSources"].empty())
    return Json::Value();
  const Json::Value& source = answer["MediaSources"][0];
  return TextMember(source, "Id").empty() ? Json::Value() : source;
}

Switches SwitchesOf(const ChannelOverrides& overrides, const InstanceSettings& settings)
{
  return {overrides.forceRemux.value_or(settings.GetForceTranscode()),
          overrides.forceFullTranscode.value_or(settings.GetForceTranscoding()),
          overrides.forceDirectPlay.value_or(false)};
}

std::string Serialise(const Json::Value& value)
{
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

} // namespace

PlaybackResolver::PlaybackResolver(const SharedClient& sharedClient,
                                   std::shared_ptr<InstanceSettings> instanceSettings,
                                   std::shared_ptr<const utilities::Clock> instanceClock)
    : client(sharedClient), settings(std::move(instanceSettings)), clock(std::move(instanceClock)),
      sessionFile(settings, clock)
{
}

std::string PlaybackResolver::ResolveLivePlayback(const data::Channel& channel,
                                                  const ChannelOverrides& overrides,
                                                  bool playlistOnly)
{
  std::lock_guard<std::mutex> lock(mutex);
  const std::string& playlistUrl = channel.playlistStreamUrl;
  const std::string& itemId = channel.jellyfinChannelId;
  const Switches switches = SwitchesOf(overrides, *settings);

  bool playlistDirectPlay = false;
  if (!playlistUrl.empty())
  {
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
    WritePlaylistSession(itemId);
    Logger::Log(utilities::LEVEL_DEBUG, "%s - Playlist direct play: %s", __func__,
                WebUtils::RedactUrl(url).c_str());
    return url;
  }
  if (playlistOnly || itemId.empty())
  {
    Logger::Log(utilities::LEVEL_ERROR, "%s - Nothing to play for channel %s", __func__,
                channel.channelName.c_str());
    return "";
  }
  return ResolveItem(itemId, overrides);
}

std::string PlaybackResolver::GetItemStreamUrl(const std::string& itemId,
                                               const ChannelOverrides& overrides)
{
  std::lock_guard<std::mutex> lock(mutex);
  return ResolveItem(itemId, overrides);
}

std::string PlaybackResolver::ResolveItem(const std::string& itemId,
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

std::string PlaybackResolver::GetRecordingStreamUrl(const std::string& recordingId,
                                                    bool recordingInProgress,
                                                    const ChannelOverrides& overrides)
{
  std::lock_guard<std::mutex> lock(mutex);
  return ResolveRecording(recordingId, recordingInProgress, overrides);
}

std::string PlaybackResolver::ResolveRecording(const std::string& recordingId,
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

Json::Value PlaybackResolver::RequestPlaybackInfo(JellyfinClient& current,
                                                  const std::string& itemId,
                                                  const Json::Value& deviceProfile)
{
  Json::Value body;
  body["UserId"] = current.GetUserId();
  body["DeviceProfile"] = deviceProfile;
  body["AutoOpenLiveStream"] = true;
  const std::string text = Serialise(body);
  Logger::Log(utilities::LEVEL_DEBUG, "%s - PlaybackInfo request body: %s", __func__, text.c_str());
  return current.SendPost("/Items/" + WebUtils::UrlEncode(itemId) + "/PlaybackInfo", text);
}

void PlaybackResolver::RecordPlayback(const std::string& itemId, bool recordingInProgress,
                                      const Json::Value& answer, const Json::Value& source)
{
  playback.sourceBitrate = source["Bitrate"].isInt() ? source["Bitrate"].asInt() : 0;
  playback.liveStreamId = source.get("LiveStreamId", "").asString();
  playback.playSessionId = answer.get("PlaySessionId", "").asString();
  playback.mediaSourceId = source.get("Id", "").asString();
  playback.itemId = itemId;
  playback.inProgress = recordingInProgress;
  playback.playMethod =
      source.get("TranscodingUrl", "").asString().empty() ? "DirectPlay" : "Transcode";
}

std::string PlaybackResolver::CompleteResolution(std::string url, const JellyfinClient& current,
                                                 const char* caller, const char* label)
{
  RewriteLocalhost(url);
  AppendApiKeyIfOnOrigin(url, current.GetBaseUrl(), current.GetAccessToken());
  Logger::Log(utilities::LEVEL_DEBUG, "%s - %s: %s", caller, label,
              WebUtils::RedactUrl(url).c_str());
  sessionFile.Write(playback);
  return url;
}

std::string PlaybackResolver::GetItemStreamUrlInternal(const std::string& itemId,
                                                       const ChannelOverrides& overrides)
{
  Logger::Log(utilities::LEVEL_DEBUG, "%s - Getting stream URL for item %s", __func__,
              itemId.c_str());
  Forget();
  const std::shared_ptr<JellyfinClient> current = client.Get();
  if (!current)
    return "";

  const Switches switches = SwitchesOf(overrides, *settings);
  playback.maxBitrate =
      overrides.bitrateLimit.value_or(MaxBitrateForSetting(settings->GetMaxStreamingBitrate()));
  const Json::Value answer =
      RequestPlaybackInfo(*current, itemId, BuildDeviceProfile(*settings, overrides));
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
              __func__, playback.liveStreamId.c_str(), playback.playSessionId.c_str(),
              playback.playMethod.c_str(),
              source.get("SupportsDirectPlay", false).asBool() ? "true" : "false",
              playback.sourceBitrate);

  const std::string baseUrl = current->GetBaseUrl();
  std::string url;
  if (playback.playMethod == "Transcode")
  {
    const bool adaptive = overrides.inputStreamAddon.value_or("") == inputstreams::ADAPTIVE;
    url = RewriteTranscodingUrl(baseUrl, source["TranscodingUrl"].asString(), adaptive,
                                switches.fullTranscode, switches.remux, playback.maxBitrate);
  }
  else if (!source.get("Path", "").asString().empty())
  {
    url = source["Path"].asString();
    RebaseLoopbackStreamFile(url, baseUrl);
  }
  if (url.empty())
    url = baseUrl + "/Videos/" + WebUtils::UrlEncode(itemId) +
          "/live.m3u8?LiveStreamId=" + WebUtils::UrlEncode(playback.liveStreamId) +
          "&MediaSourceId=" + WebUtils::UrlEncode(source.get("Id", "").asString()) +
          "&ApiKey=" + current->GetAccessToken();
  return CompleteResolution(url, *current, __func__, "Stream URL");
}

std::string PlaybackResolver::GetRecordingStreamUrlInternal(const std::string& recordingId,
                                                            bool recordingInProgress,
                                                            const ChannelOverrides& overrides)
{
  Logger::Log(utilities::LEVEL_DEBUG, "%s - Getting recording stream URL for %s", __func__,
              recordingId.c_str());
  Forget();
  const std::shared_ptr<JellyfinClient> current = client.Get();
  if (!current)
    return "";

  // A recording still being written grows: it is remuxed into segments, never played whole.
  ChannelOverrides adjusted = overrides;
  if (recordingInProgress)
  {
    adjusted.forceRemux = true;
    adjusted.forceDirectPlay = false;
  }
  const Switches switches = SwitchesOf(adjusted, *settings);
  Json::Value profile = BuildDeviceProfile(*settings, adjusted);
  if (recordingInProgress)
    profile["DirectPlayProfiles"] = Json::Value(Json::arrayValue);
  for (Json::Value& transcoding : profile["TranscodingProfiles"])
    transcoding["MinSegments"] = "3";

  playback.maxBitrate =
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
              __func__, playback.liveStreamId.c_str(), playback.playMethod.c_str(),
              playback.playMethod == "Transcode" ? "present" : "absent");

  const std::string baseUrl = current->GetBaseUrl();
  std::string url =
      playback.playMethod == "Transcode"
          ? RewriteTranscodingUrl(baseUrl, source["TranscodingUrl"].asString(), true,
                                  switches.fullTranscode, switches.remux, playback.maxBitrate)
          : baseUrl + "/Videos/" + WebUtils::UrlEncode(recordingId) +
                "/stream?static=true&ApiKey=" + current->GetAccessToken();
  return CompleteResolution(url, *current, __func__, "Recording stream URL");
}

std::string PlaybackResolver::PostProcessTranscodingUrl(const std::string& baseUrl,
                                                        const std::string& transcodingUrl,
                                                        bool adaptive, bool fullTranscode,
                                                        bool remux) const
{
  int32_t limit;
  {
    std::lock_guard<std::mutex> lock(mutex);
    limit = playback.maxBitrate;
  }
  return RewriteTranscodingUrl(baseUrl, transcodingUrl, adaptive, fullTranscode, remux, limit);
}

std::string PlaybackResolver::RewriteTranscodingUrl(const std::string& baseUrl,
                                                    const std::string& transcodingUrl,
                                                    bool adaptive, bool fullTranscode, bool remux,
                                                    int32_t limit) const
{
  const std::string origin = OriginOf(baseUrl);
  const size_t question = transcodingUrl.find('?');
  if (question == std::string::npos)
    return origin + transcodingUrl;
  std::string path = transcodingUrl.substr(0, question);
  const std::string query = transcodingUrl.substr(question + 1);

  if (limit < 1)
    limit = MaxBitrateForSetting(settings->GetMaxStreamingBitrate());
  const bool unlimited = limit >= UNLIMITED_FROM;
  const bool remuxOnly = remux && !fullTranscode;
  const bool splitBitrate = !remuxOnly && !unlimited;

  std::vector<std::string> kept;
  size_t start = 0;
  while (true)
  {
    const size_t amp = query.find('&', start);
    const std::string parameter = query.substr(start, amp - start);
    const bool drop = StartsWith(parameter, "allowVideoStreamCopy=") ||
                      (fullTranscode && StartsWith(parameter, "allowAudioStreamCopy=")) ||
                      (splitBitrate && (StartsWith(parameter, "AudioBitrate=") ||
                                        StartsWith(parameter, "VideoBitrate=")));
    if (!drop)
      kept.push_back(parameter);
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
    const std::string word = path.find("stream") != std::string::npos ? "stream" : "master";
    const size_t at = path.find(word);
    if (at != std::string::npos)
      path.replace(at, word.size(), "live");
  }
  return origin + path + "?" + rebuilt;
}

void PlaybackResolver::RewriteLocalhost(std::string& url) const
{
  const std::string host = settings->GetJellyfinHost();
  WebUtils::UrlAuthority authority;
  if (host.empty() || !HasLoopbackHost(url, authority))
    return;
  url.replace(authority.hostBegin, authority.hostEnd - authority.hostBegin, host);
}

void PlaybackResolver::RebaseLoopbackStreamFile(std::string& url, const std::string& baseUrl)
{
  WebUtils::UrlAuthority authority;
  if (baseUrl.empty() || !HasLoopbackHost(url, authority))
    return;
  const std::string rest = url.substr(authority.authorityEnd);
  if (StartsWith(rest, LIVE_STREAM_FILES_PATH))
    url = baseUrl + rest;
}

void PlaybackResolver::CloseLiveStream()
{
  std::lock_guard<std::mutex> lock(mutex);
  Forget();
}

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
}

void PlaybackResolver::WriteSessionFile()
{
  std::lock_guard<std::mutex> lock(mutex);
  sessionFile.Write(playback);
}

void PlaybackResolver::WritePlaylistSessionFile(const std::string& itemId)
{
  std::lock_guard<std::mutex> lock(mutex);
  WritePlaylistSession(itemId);
}

void PlaybackResolver::WritePlaylistSession(const std::string& itemId)
{
  Forget();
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
  return sessionFile.ReadPlayingItemId();
}

std::string PlaybackResolver::GetPlaySessionId() const
{
  std::lock_guard<std::mutex> lock(mutex);
  return playback.playSessionId;
}

} // namespace orvane::jellyfin
