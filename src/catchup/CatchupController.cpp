// SPDX-License-Identifier: GPL-2.0-or-later
#include "CatchupController.h"

#include "catchup/CatchupUrlFormatter.h"
#include "data/Channel.h"
#include "settings/InstanceSettings.h"
#include "utilities/InputStreams.h"
#include "utilities/Logger.h"
#include "utilities/WebUtils.h"

#include <algorithm>

namespace orvane::catchup
{

using utilities::Logger;
using utilities::WebUtils;

namespace
{

constexpr int64_t SECONDS_PER_DAY = 86400;
// Used while no programme with a valid start and end is known.
constexpr int64_t DEFAULT_DURATION = 3600;
// A position closer to now than this plays the live stream rather than the template.
constexpr int64_t LIVE_MARGIN = 5;
// ffmpegdirect's own properties are named after it.
const std::string FFMPEGDIRECT = utilities::inputstreams::FFMPEGDIRECT + ".";

const char* TrueFalse(bool value)
{
  return value ? "true" : "false";
}

// Templates are filled in the device's local time.
CatchupUrlFormatter FormatterFor(const utilities::Clock& clock)
{
  // The clock is captured by reference, so the formatter must not outlive it. The callers use it
  // within one call.
  return CatchupUrlFormatter([&clock](time_t time) { return clock.LocalTime(time); });
}

} // namespace

CatchupController::CatchupController(std::shared_ptr<settings::InstanceSettings>& instanceSettings,
                                     std::shared_ptr<const utilities::Clock> instanceClock)
    : settings(instanceSettings), clock(std::move(instanceClock))
{
}

// Prepares a live request that follows a guide entry. The window comes from the preceding
// ProcessEPGTagForTimeshiftedPlayback, so that call has to come first. For a channel without
// timeshifting the times stay as the entry left them, and GetCatchupUrl still builds the
// programme's URL.
void CatchupController::ProcessChannelForPlayback(const data::Channel& channel,
                                                  Properties& properties)
{
  epgBuffersApplied = false;
  timeshiftedEpgPlayback = false;
  if (!channel.IsCatchupSupported() || !channel.catchupSupportsTimeshifting)
    return;
  catchupStartTime = timeshiftBufferStartTime;
  SetCatchupInputStreamProperties(true, channel, properties);
}

void CatchupController::ProcessEPGTagForTimeshiftedPlayback(const kodi::addon::PVREPGTag& tag,
                                                            const data::Channel& channel,
                                                            Properties& properties)
{
  programmeStartTime = catchupStartTime = tag.GetStartTime();
  programmeEndTime = catchupEndTime = tag.GetEndTime();
  if (channel.catchupSupportsTimeshifting)
  {
    const int64_t now = clock->NowSeconds();
    const int64_t sinceStart = now - programmeStartTime;
    // The buffer reaches back over all catch-up days, or to the programme's start if that is
    // earlier. With one day and a programme begun 3600 seconds ago, the span is 86400 and the
    // offset 82800, so buffer start plus offset is the programme's start again. For a programme
    // older than the catch-up days the offset is 0.
    const int64_t span = std::max(channel.catchupDays * SECONDS_PER_DAY, sinceStart);
    catchupStartTime = now - span;
    catchupEndTime = now;
    timeshiftBufferStartTime = now - span;
    timeshiftBufferOffset = span - sinceStart;
    SetCatchupInputStreamProperties(true, channel, properties);
  }
  else
  {
    // Without timeshifting there is no buffer to move in: the window stays the programme's own
    // start and end.
    timeshiftBufferStartTime = 0;
    timeshiftBufferOffset = 0;
    if (settings->GetCatchupPlayEpgAsLive())
      properties.emplace("epgplaybackaslive", "true");
  }
  // GetChannelStreamProperties asks for this state on the next live request;
  // ProcessChannelForPlayback clears it again.
  timeshiftedEpgPlayback = true;
}

// Widens the programme by the configured buffers. With 5 and 10 minutes, 20:00 to 21:00 becomes
// 19:55 to 21:10. On a timeshifting channel the offset of 300 seconds still begins playback at
// 20:00 and leaves the earlier minutes to be reached by seeking back; otherwise playback begins at
// 19:55.
void CatchupController::ProcessEPGTagForVideoPlayback(const kodi::addon::PVREPGTag& tag,
                                                      const data::Channel& channel,
                                                      Properties& properties)
{
  programmeStartTime = tag.GetStartTime();
  programmeEndTime = tag.GetEndTime();
  const int64_t beginBuffer = settings->GetCatchupWatchEpgBeginBufferMins() * 60LL;
  const int64_t endBuffer = settings->GetCatchupWatchEpgEndBufferMins() * 60LL;
  catchupStartTime = programmeStartTime - beginBuffer;
  catchupEndTime = programmeEndTime + endBuffer;
  if (channel.catchupSupportsTimeshifting)
  {
    timeshiftBufferStartTime = programmeStartTime - beginBuffer;
    timeshiftBufferOffset = beginBuffer;
    // Has to follow the assignments above, because it writes the members out as properties.
    SetCatchupInputStreamProperties(false, channel, properties);
  }
  else
  {
    timeshiftBufferStartTime = 0;
    timeshiftBufferOffset = 0;
  }
  // Tells GetCatchupUrl that the window includes the buffers and that the duration has to include
  // them too.
  if (catchupStartTime >= 1)
    epgBuffersApplied = true;
  timeshiftedEpgPlayback = false;
}

// Turns the current window into the settings ffmpegdirect needs to seek by itself. It reads the
// start, end and offset members, so callers set those first.
void CatchupController::SetCatchupInputStreamProperties(bool playbackAsLive,
                                                        const data::Channel& channel,
                                                        Properties& properties)
{
  const std::string formatString = GetCatchupUrlFormatString(channel);
  properties.emplace("epgplaybackaslive", TrueFalse(playbackAsLive));
  properties.emplace(FFMPEGDIRECT + "is_realtime_stream", "true");
  properties.emplace(FFMPEGDIRECT + "stream_mode", "catchup");
  properties.emplace(FFMPEGDIRECT + "default_url", channel.GetStreamURL());
  properties.emplace(FFMPEGDIRECT + "playback_as_live", TrueFalse(playbackAsLive));
  properties.emplace(FFMPEGDIRECT + "catchup_url_format_string", formatString);
  properties.emplace(FFMPEGDIRECT + "catchup_buffer_start_time", std::to_string(catchupStartTime));
  properties.emplace(FFMPEGDIRECT + "catchup_buffer_end_time", std::to_string(catchupEndTime));
  properties.emplace(FFMPEGDIRECT + "catchup_buffer_offset", std::to_string(timeshiftBufferOffset));
  properties.emplace(FFMPEGDIRECT + "timezone_shift",
                     std::to_string(channel.catchupCorrectionSeconds));
  properties.emplace(FFMPEGDIRECT + "catchup_terminates",
                     TrueFalse(channel.catchupSourceTerminates));
  properties.emplace(FFMPEGDIRECT + "catchup_granularity",
                     std::to_string(channel.catchupGranularitySeconds));

  Logger::Log(utilities::LEVEL_DEBUG, "%s - default_url: %s", __func__,
              WebUtils::RedactUrl(channel.GetStreamURL()).c_str());
  Logger::Log(utilities::LEVEL_DEBUG, "%s - catchup_url_format_string: %s", __func__,
              WebUtils::RedactUrl(formatString).c_str());
  Logger::Log(utilities::LEVEL_DEBUG, "%s - buffer: start=%lld end=%lld offset=%lld", __func__,
              static_cast<long long>(catchupStartTime), static_cast<long long>(catchupEndTime),
              static_cast<long long>(timeshiftBufferOffset));
}

std::string CatchupController::GetCatchupUrlFormatString(const data::Channel& channel) const
{
  // The template goes out with its placeholders unfilled, since ffmpegdirect needs it for each new
  // position. A start below 1 means no catch-up is set up.
  return catchupStartTime < 1 ? "" : channel.catchupSource;
}

// Builds the URL for the position that the last Process call set, which is the start time plus the
// buffer offset. Returns an empty text when there is no start time, which callers take as no
// catch-up.
std::string CatchupController::GetCatchupUrl(const data::Channel& channel) const
{
  if (catchupStartTime < 1)
    return "";
  const int64_t now = clock->NowSeconds();
  int64_t duration = DEFAULT_DURATION;
  if (programmeStartTime > 0 && programmeEndTime > programmeStartTime)
  {
    // A programme of 3600 seconds with buffers of 5 and 10 minutes gives 4500. One that began 1200
    // seconds ago is cut to 1200, because nothing later exists yet.
    duration = programmeEndTime - programmeStartTime;
    if (!settings->GetCatchupPlayEpgAsLive() && epgBuffersApplied)
      duration += (settings->GetCatchupWatchEpgBeginBufferMins() +
                   settings->GetCatchupWatchEpgEndBufferMins()) *
                  60LL;
    // A programme still running ends, for now, at the present.
    if (programmeStartTime + duration > now)
      duration = now - programmeStartTime;
  }
  const int64_t timezoneShift = channel.catchupCorrectionSeconds;

  std::string url;
  // A position 6 seconds back is served from the template; one 5 seconds back or less plays the
  // live URL.
  if (catchupStartTime + timeshiftBufferOffset < now - LIVE_MARGIN)
  {
    PlaceholderTimes times;
    // The channel's correction is subtracted: 3600 asks for a start one hour earlier. The end
    // moves along with it, as it is derived from the shifted start.
    times.start = catchupStartTime + timeshiftBufferOffset - timezoneShift;
    times.end = times.start + duration;
    times.now = now;
    times.duration = duration;
    times.offset = now - times.start;
    url = FormatterFor(*clock).FillAll(channel.catchupSource, times);
    Logger::Log(utilities::LEVEL_DEBUG, "%s - \"%s\"", "FormatDateTime",
                WebUtils::RedactUrl(url).c_str());
  }
  else
  {
    url = FormatDateTimeNowOnly(channel.GetStreamURL(), static_cast<int>(timezoneShift),
                                static_cast<int>(catchupStartTime), static_cast<int>(duration),
                                *clock);
  }
  Logger::Log(utilities::LEVEL_DEBUG, "%s - %s", "BuildEpgTagUrl",
              WebUtils::RedactUrl(url).c_str());
  return url;
}

// The fallback when there is no catch-up URL: it fills the live URL with the programme's own
// times, without buffers.
std::string CatchupController::ProcessStreamUrl(const data::Channel& channel) const
{
  return FormatDateTimeNowOnly(channel.GetStreamURL(), channel.catchupCorrectionSeconds,
                               static_cast<int>(programmeStartTime),
                               static_cast<int>(programmeEndTime - programmeStartTime), *clock);
}

std::string CatchupController::FormatLiveUrl(const std::string& url, const data::Channel& channel,
                                             const utilities::Clock& clock)
{
  // Start and duration are zero because ordinary live playback belongs to no programme.
  return FormatDateTimeNowOnly(url, channel.catchupCorrectionSeconds, 0, 0, clock);
}

std::string CatchupController::FormatDateTimeNowOnly(const std::string& url, int timezoneShift,
                                                     int programmeStart, int duration,
                                                     const utilities::Clock& clock)
{
  const CatchupUrlFormatter formatter = FormatterFor(clock);
  PlaceholderTimes times;
  times.now = clock.NowSeconds() - timezoneShift;
  times.start = static_cast<time_t>(programmeStart) - timezoneShift;
  times.end = times.start + duration;
  times.duration = duration;
  // Both times were shifted by the same amount, so the correction cancels out and the offset is
  // the plain distance from the start to now.
  times.offset = times.now - times.start;
  // Decided by the start after the shift: a positive one fills all placeholders, otherwise just
  // those for the present time are filled.
  std::string formatted =
      times.start > 0 ? formatter.FillAll(url, times) : formatter.FillNow(url, times.now);
  Logger::Log(utilities::LEVEL_DEBUG, "%s - \"%s\"", __func__,
              WebUtils::RedactUrl(formatted).c_str());
  return formatted;
}

} // namespace orvane::catchup
