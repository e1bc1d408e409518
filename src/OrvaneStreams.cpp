// SPDX-License-Identifier: GPL-2.0-or-later
// The instance's answers for playing live channels and guide entries: which URL Kodi opens and
// which stream properties choose and configure its input-stream add-ons.
#include "Orvane.h"

#include "catchup/ChannelCatchup.h"
#include "kit/DevKit.h"
#include "playback/ChannelOverrides.h"
#include "utilities/InputStreams.h"
#include "utilities/Logger.h"
#include "utilities/Toast.h"
#include "utilities/WebUtils.h"

namespace orvane
{

using utilities::Logger;
using utilities::StreamUtils;
using utilities::WebUtils;

namespace
{

constexpr int32_t UNLIMITED_BITRATE = 1000000000;
constexpr int STRING_CATCHUP_NEEDS_FFMPEGDIRECT = 30866;
constexpr time_t SECONDS_PER_DAY = 86400;

// Catch-up plays the playlist URL through ffmpegdirect as it is: no server session, no limit.
playback::ChannelOverrides CatchupOverrides(const data::Channel& channel)
{
  // Starts from what the channel itself asks for and replaces four fields; the rest of the
  // channel's overrides still apply. The limit is written as an explicit large number so that it
  // replaces one FromChannel may have read.
  playback::ChannelOverrides overrides = playback::ChannelOverrides::FromChannel(channel);
  overrides.forceRemux = false;
  overrides.forceFullTranscode = false;
  overrides.bitrateLimit = UNLIMITED_BITRATE;
  overrides.inputStreamAddon = utilities::inputstreams::FFMPEGDIRECT;
  return overrides;
}

} // namespace

// Guarded by the same mutex as the resolver below, because ConnectionEstablished creates the two
// together. Both getters return null until then.
std::shared_ptr<livetv::ChannelLoader> Orvane::GetChannelLoader()
{
  sync::MutexLock lock(loaderMutex);
  return channelLoader;
}

std::shared_ptr<playback::PlaybackResolver> Orvane::GetPlaybackResolver()
{
  sync::MutexLock lock(loaderMutex);
  return playbackResolver;
}

// Must follow the resolution it belongs to, under the same hold of streamMutex, because it reads
// the resolver's current session id. Without a resolver an empty id is passed.
void Orvane::AddPlaySessionProperty(playback::StreamPropertyList& properties)
{
  const auto playback = GetPlaybackResolver();
  playback::StreamPropertyBuilder::AddPlaySession(properties,
                                                  playback ? playback->GetPlaySessionId() : "");
}

// Finds the channel, resolves its URL, describes that URL to Kodi and adds the channel and session
// properties last. streamMutex is held throughout, so two requests cannot mix their sessions or
// the catch-up state.
PVR_ERROR Orvane::GetChannelStreamProperties(const kodi::addon::PVRChannel& kodiChannel,
                                             playback::StreamPropertyList& properties)
{
  sync::MutexLock lock(streamMutex);
  data::Channel channel(settings);
  if (!GetChannel(kodiChannel, channel))
    return PVR_ERROR_SERVER_ERROR;

  // A guide entry played as live turns the next live request of a catch-up channel into
  // catch-up playback.
  const bool catchupPath = catchupController && catchupController->IsTimeshiftedEpgPlayback() &&
                           channel.IsCatchupSupported();
  playback::ChannelOverrides overrides;
  if (catchupPath)
  {
    overrides = CatchupOverrides(channel);
  }
  else
  {
    overrides = playback::ChannelOverrides::FromChannel(channel);
    // The channel's own choice of input stream wins. The setting fills in when the override is
    // missing or is an empty text, which value_or treats alike.
    if (overrides.inputStreamAddon.value_or("").empty())
      overrides.inputStreamAddon = utilities::inputstreams::ForSetting(settings->GetInputStream());
  }

  const auto playback = GetPlaybackResolver();
  // A missing resolver, as before the first sign-in, ends like a failed resolution: with an empty
  // URL and a server error.
  std::string url = playback ? playback->ResolveLivePlayback(channel, overrides, catchupPath) : "";
  if (url.empty())
  {
    // Why was logged where the resolution failed.
    Logger::Log(utilities::LEVEL_WARNING, "%s - Failed to resolve stream URL", __func__);
    return PVR_ERROR_SERVER_ERROR;
  }

  const std::string baseUrl = settings->GetJellyfinBaseUrl();
  // On the server's origin, not merely sharing its text: "http://host:80" is not
  // "http://host:8080".
  const bool onServer = baseUrl.empty() || WebUtils::IsOnOrigin(url, baseUrl);
  // Three cases. A URL on the server goes out unchanged as HLS, even on the catch-up path. A URL
  // from elsewhere, played live, first has its placeholders filled and its type taken from the
  // result. Only one from elsewhere on the catch-up path gets the catch-up properties. With no
  // base URL configured, every URL counts as the server's.
  if (onServer || !catchupPath)
  {
    utilities::StreamType type = utilities::StreamType::HLS;
    if (!onServer)
    {
      // The channel gets the URL with its placeholders; the filled one goes into url, which is
      // what Kodi opens.
      channel.SetStreamURL(url);
      url = catchup::CatchupController::FormatLiveUrl(channel.GetStreamURL(), channel, *clock);
      type = StreamUtils::GetStreamType(url, "", false);
    }
    playback::StreamPropertyBuilder(*settings).AddLive(properties, url, type, channel, catchupPath);
  }
  else
  {
    // Takes over the URL that was actually chosen, so the log line below shows what Kodi gets.
    url = AddCatchupStreamProperties(properties, channel, url);
  }

  playback::StreamPropertyBuilder::AddChannelProperties(properties, channel);
  AddPlaySessionProperty(properties);
  // The moment the player may ask for the stream: what a channel switch is timed by.
  Logger::Log(utilities::LEVEL_DEBUG, "%s - Handing Kodi the stream of channel %d: %s", __func__,
              kodiChannel.GetUniqueId(), WebUtils::RedactUrl(url).c_str());
  return PVR_ERROR_NO_ERROR;
}

// Needs an existing catchupController, which the caller's catchupPath test guarantees. The
// playlist URL is set on the channel first, because the controller reads it from there as the
// default URL and as the live fallback.
std::string Orvane::AddCatchupStreamProperties(playback::StreamPropertyList& properties,
                                               data::Channel& channel,
                                               const std::string& playlistUrl)
{
  channel.SetStreamURL(playlistUrl);
  catchup::ConfigureCatchupMode(channel);
  catchup::CatchupController::Properties catchupProperties;
  // Also clears the controller's timeshift flag, so a guide entry played as live affects this one
  // request and the next one is ordinary live playback again.
  catchupController->ProcessChannelForPlayback(channel, catchupProperties);
  // Built from the times that the guide entry left in the controller. It is empty when no start
  // time is set, and then the live URL with its placeholders filled is played.
  const std::string catchupUrl = catchupController->GetCatchupUrl(channel);
  std::string url = catchupUrl.empty() ? catchupController->ProcessStreamUrl(channel) : catchupUrl;

  playback::StreamPropertyBuilder(*settings).AddCatchup(properties, url, channel.isCatchupTsStream,
                                                        catchupProperties);
  Logger::Log(utilities::LEVEL_INFO, "%s - %s: %s (days=%d)", "GetChannelStreamProperties",
              catchupUrl.empty() ? "Live stream" : "Catchup stream",
              WebUtils::RedactUrl(url).c_str(), channel.catchupDays);
  return url;
}

// Opens nothing itself: the URL has already been handed out by GetChannelStreamProperties.
bool Orvane::OpenLiveStream(const kodi::addon::PVRChannel& channel)
{
  Logger::Log(utilities::LEVEL_DEBUG, "%s - Opening live stream for channel UID %d", __func__,
              channel.GetUniqueId());
  return true;
}

void Orvane::CloseLiveStream()
{
  Logger::Log(utilities::LEVEL_INFO, "%s - CloseLiveStream called by Kodi", __func__);
  if (const auto playback = GetPlaybackResolver())
    playback->CloseLiveStream();
}

// Prefers a recording of the programme and falls back to catch-up. Without either the answer is a
// failure.
PVR_ERROR Orvane::GetEPGTagStreamProperties(const kodi::addon::PVREPGTag& tag,
                                            playback::StreamPropertyList& properties)
{
  sync::MutexLock lock(streamMutex);
  if (const auto manager = RecordingManager())
  {
    const std::string recordingId =
        manager->GetRecordingIdForEpgTag(tag.GetUniqueBroadcastId(), tag.GetUniqueChannelId());
    if (!recordingId.empty())
    {
      Logger::Log(utilities::LEVEL_INFO, "%s - Playing recording %s for EPG '%s'", __func__,
                  recordingId.c_str(), tag.GetTitle().c_str());
      // A record that carries just the id is passed straight to the manager.
      // Orvane::GetRecordingStreamProperties is not used, since it would take streamMutex, which
      // is already held here.
      kodi::addon::PVRRecording recording;
      recording.SetRecordingId(recordingId);
      const PVR_ERROR result = manager->GetRecordingStreamProperties(recording, properties);
      if (result == PVR_ERROR_NO_ERROR)
        AddPlaySessionProperty(properties);
      return result;
    }
  }

  data::Channel channel(settings);
  if (!GetChannel(static_cast<int>(tag.GetUniqueChannelId()), channel) ||
      !channel.IsCatchupSupported())
    return PVR_ERROR_FAILED;
  // Tested before the resolution, so no stream is requested that could not be played afterwards.
  if (!kit::IsAddonInstalledAndEnabled(utilities::inputstreams::FFMPEGDIRECT))
  {
    Logger::Log(utilities::LEVEL_ERROR, "%s - Catchup needs %s installed and enabled", __func__,
                utilities::inputstreams::FFMPEGDIRECT.c_str());
    utilities::Toast::Error(STRING_CATCHUP_NEEDS_FFMPEGDIRECT);
    return PVR_ERROR_FAILED;
  }

  const auto playback = GetPlaybackResolver();
  const std::string url =
      playback ? playback->ResolveLivePlayback(channel, CatchupOverrides(channel), true) : "";
  if (url.empty())
    return PVR_ERROR_FAILED;
  channel.SetStreamURL(url);
  catchup::ConfigureCatchupMode(channel);
  // Created at the first catch-up playback and then kept: its times and its timeshift flag must
  // last until the live request that may follow.
  if (!catchupController)
    catchupController = std::make_unique<catchup::CatchupController>(settings, clock);

  catchup::CatchupController::Properties catchupProperties;
  // Playing as live needs the setting and a channel that can either timeshift or is in the
  // CATCHUP_VOD mode. Otherwise the entry is played as a video, with the configured buffers around
  // it.
  if (settings->GetCatchupPlayEpgAsLive() &&
      (channel.catchupSupportsTimeshifting || channel.catchupMode == data::CATCHUP_VOD))
    catchupController->ProcessEPGTagForTimeshiftedPlayback(tag, channel, catchupProperties);
  else
    catchupController->ProcessEPGTagForVideoPlayback(tag, channel, catchupProperties);

  // Valid only after one of the two calls above, which set the times it is built from.
  const std::string catchupUrl = catchupController->GetCatchupUrl(channel);
  if (catchupUrl.empty())
  {
    Logger::Log(utilities::LEVEL_WARNING, "%s - No catchup URL for '%s'", __func__,
                tag.GetTitle().c_str());
    return PVR_ERROR_FAILED;
  }
  playback::StreamPropertyBuilder(*settings).AddCatchup(
      properties, catchupUrl, channel.isCatchupTsStream, catchupProperties);
  Logger::Log(utilities::LEVEL_INFO, "%s - EPG catchup for '%s' on '%s': %s", __func__,
              tag.GetTitle().c_str(), channel.channelName.c_str(),
              WebUtils::RedactUrl(catchupUrl).c_str());
  AddPlaySessionProperty(properties);
  return PVR_ERROR_NO_ERROR;
}

// Catch-up is tried first. A programme outside the catch-up window, or one still running when only
// finished ones are allowed, can still be playable through a recording. Whether ffmpegdirect is
// installed is not tested here but when playback is requested.
PVR_ERROR Orvane::IsEPGTagPlayable(const kodi::addon::PVREPGTag& tag, bool& isPlayable)
{
  isPlayable = false;
  data::Channel channel(settings);
  if (GetChannel(static_cast<int>(tag.GetUniqueChannelId()), channel) &&
      channel.IsCatchupSupported())
  {
    const time_t now = clock->NowSeconds();
    const time_t start = tag.GetStartTime();
    // With catchupDays at 2, the start may lie at most 172800 seconds back and not in the future;
    // both limits are included.
    const bool inWindow = now - channel.catchupDays * SECONDS_PER_DAY <= start && start <= now;
    if (inWindow && (!settings->GetCatchupOnlyOnFinishedProgrammes() || tag.GetEndTime() < now))
    {
      isPlayable = true;
      return PVR_ERROR_NO_ERROR;
    }
  }
  if (const auto manager = RecordingManager())
    isPlayable =
        manager->HasRecordingForEpgTag(tag.GetUniqueBroadcastId(), tag.GetUniqueChannelId());
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Orvane::IsEPGTagRecordable(const kodi::addon::PVREPGTag& tag, bool& isRecordable)
{
  data::Channel channel(settings);
  // A channel that is not found counts as recordable. Only the exact text "true" switches
  // recording off.
  isRecordable = !(GetChannel(static_cast<int>(tag.GetUniqueChannelId()), channel) &&
                   channel.GetProperty("nivra-disable-pvr") == "true");
  return PVR_ERROR_NO_ERROR;
}

} // namespace orvane
