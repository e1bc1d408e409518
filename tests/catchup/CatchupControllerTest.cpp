// SPDX-License-Identifier: GPL-2.0-or-later
// The catch-up window and template filling, on a fixed clock in a fixed zone (UTC+2, so that the
// local date differs from the UTC date at the times used).
#include "catchup/CatchupController.h"
#include "TestClock.h"
#include "catchup/CatchupUrlFormatter.h"
#include "catchup/ChannelCatchup.h"
#include "data/Channel.h"
#include "settings/InstanceSettings.h"
#include "support/HostFixture.h"
#include "support/SmallStack.h"

using orvane::catchup::CatchupController;
using orvane::catchup::CatchupUrlFormatter;
using orvane::catchup::PlaceholderTimes;
using orvane::data::Channel;
using orvane::settings::InstanceSettings;
using testhost::TestClock;

namespace
{

constexpr time_t NOW = 1767225600; // 2026-01-01 00:00:00 UTC, 02:00 local
constexpr time_t HOUR = 3600;

std::tm UtcPlusTwo(time_t time)
{
  const time_t shifted = time + 2 * HOUR;
  std::tm parts{};
  gmtime_r(&shifted, &parts);
  return parts;
}

std::shared_ptr<TestClock> FixedClock()
{
  return TestClock::At(NOW, 2 * HOUR);
}

std::string S(time_t value)
{
  return std::to_string(value);
}

TEST(CatchupUrlFormatterTest, EveryPlaceholderForm)
{
  PlaceholderTimes times;
  times.start = NOW - 2 * HOUR; // 2025-12-31 22:00 UTC, 2026-01-01 00:00 local
  times.end = NOW - HOUR;
  times.now = NOW;
  times.duration = HOUR;
  times.offset = 2 * HOUR;
  const CatchupUrlFormatter formatter(UtcPlusTwo);
  const std::pair<std::string, std::string> cases[] = {
      {"{Y}-{m}-{d} {H}:{M}:{S}/{Y}", "2026-01-01 00:00:00/2026"},
      {"utc={utc}&again={utc}", "utc=" + S(NOW - 2 * HOUR) + "&again={utc}"},
      {"${start}|${end}|{utcend}|{lutc}|${now}|${timestamp}|${duration}|{duration}|${offset}",
       S(NOW - 2 * HOUR) + "|" + S(NOW - HOUR) + "|" + S(NOW - HOUR) + "|" + S(NOW) + "|" + S(NOW) +
           "|" + S(NOW) + "|3600|3600|7200"},
      // Only the last divided form's text is filled, at its first occurrence.
      {"{duration:60}/{offset:1}/{offset:60}", "60/{offset:1}/120"},
      {"{offset:1}", "7200"},
      {"{offset:60}", "120"},
      {"{duration:60}/{duration:3600}", "{duration:60}/1"},
      {"{duration:60}/{duration:60}", "60/{duration:60}"},
      {"{duration:0}", "{duration:0}"},
      {"{utc:Y-m-d H:M:S}|${start:Ymd}|{utcend:H-M}|{lutc:H}|${now:d}|${timestamp:Y}",
       "2026-01-01 00:00:00|20260101|01-00|02|01|2026"},
      {"{utc:}", "{utc:}"},
      {"/vod/{catchup-id}.m3u8", "/vod/{catchup-id}.m3u8"},
  };
  for (const auto& [text, filled] : cases)
    EXPECT_EQ(formatter.FillAll(text, times), filled) << text;

  // Divided values below zero become 0.
  times.offset = -120;
  EXPECT_EQ(formatter.FillAll("{offset:60}", times), "0");

  EXPECT_EQ(formatter.FillNow("{utc}&{lutc}&${now:H}&{Y}", NOW), "{utc}&" + S(NOW) + "&02&{Y}");
}

TEST(CatchupUrlFormatterTest, LongPlaceholdersOnASmallStack)
{
  // "{duration:" and 60,000 digits once crashed the add-on through a recursion per digit.
  PlaceholderTimes times;
  times.duration = HOUR;
  const std::string digits(60000, '7');
  const CatchupUrlFormatter formatter(UtcPlusTwo);
  const std::pair<std::string, std::string> cases[] = {
      {"{duration:60}/{duration:" + digits + "}", "{duration:60}/{duration:" + digits + "}"},
      {"{duration:" + digits + "x{duration:60}", "{duration:" + digits + "x60"},
      {"{utc:" + digits, "{utc:" + digits},
  };
  for (const auto& [text, filled] : cases)
  {
    std::string result;
    nivra::test::RunOnSmallStack([&] { result = formatter.FillAll(text, times); });
    EXPECT_EQ(result, filled) << text.substr(0, 40);
  }
}

// A template is a playlist's text of any length: what is filled stays as long as the template,
// give or take a few characters per placeholder.
TEST(CatchupUrlFormatterTest, LongTemplatesFillWithinTheirLength)
{
  PlaceholderTimes times;
  times.start = NOW - 2 * HOUR; // 2026-01-01 local
  const CatchupUrlFormatter formatter(UtcPlusTwo);
  std::string years;
  for (int i = 0; i < 64; ++i)
    years += "2026";
  const std::string manyYears(3000000, 'Y');
  std::string manyParts;
  std::string manyPartsFilled;
  for (int i = 0; i < 200000; ++i)
  {
    manyParts += "{Y}{m}/";
    manyPartsFilled += "202601/";
  }
  const std::pair<std::string, std::string> cases[] = {
      {"/t/{utc:" + std::string(64, 'Y') + "}.ts", "/t/" + years + ".ts"},
      // a time format longer than any real one stays as it is
      {"/t/{utc:" + std::string(65, 'Y') + "}.ts", "/t/{utc:" + std::string(65, 'Y') + "}.ts"},
      {"/t/{utc:" + manyYears + "}.ts", "/t/{utc:" + manyYears + "}.ts"},
      {manyParts, manyPartsFilled},
  };
  for (const auto& [text, filled] : cases)
    EXPECT_EQ(formatter.FillAll(text, times), filled) << text.substr(0, 40);
}

class CatchupControllerTest : public nivra::test::HostTest
{
protected:
  CatchupControllerTest()
  {
    host.SetInt("catchupWatchEpgBeginBufferMins", 5);
    host.SetInt("catchupWatchEpgEndBufferMins", 15);
    settings = std::make_shared<InstanceSettings>();
    controller = std::make_unique<CatchupController>(settings, FixedClock());
  }

  // A shift channel: its template can address any moment.
  Channel ShiftChannel(int correctionSeconds = 0)
  {
    Channel channel(settings);
    channel.channelName = "Harbour One";
    channel.hasCatchup = true;
    channel.catchupMode = orvane::data::CATCHUP_SHIFT;
    channel.catchupDays = 1;
    channel.catchupCorrectionSeconds = correctionSeconds;
    channel.SetStreamURL("http://127.0.0.1:9/one.m3u8");
    orvane::catchup::ConfigureCatchupMode(channel);
    return channel;
  }

  // A VOD channel: its template cannot serve a timeshift buffer.
  Channel VodChannel()
  {
    Channel channel = ShiftChannel();
    channel.catchupMode = orvane::data::CATCHUP_VOD;
    channel.catchupSource = "http://127.0.0.1:9/vod?from={utc}&for={duration}";
    orvane::catchup::ConfigureCatchupMode(channel);
    return channel;
  }

  static kodi::addon::PVREPGTag Tag(time_t start, time_t end)
  {
    kodi::addon::PVREPGTag tag;
    tag.SetStartTime(start);
    tag.SetEndTime(end);
    return tag;
  }

  std::shared_ptr<InstanceSettings> settings;
  std::unique_ptr<CatchupController> controller;
};

TEST_F(CatchupControllerTest, NothingBeforeAWindowIsSet)
{
  const Channel channel = ShiftChannel();
  EXPECT_EQ(controller->GetCatchupUrl(channel), "");
  EXPECT_EQ(controller->GetCatchupUrlFormatString(channel), "");
  CatchupController::Properties properties;
  controller->ProcessChannelForPlayback(channel, properties);
  EXPECT_EQ(controller->GetCatchupUrl(channel), "");
}

TEST_F(CatchupControllerTest, VideoPlaybackOfAFinishedProgrammeWithBuffers)
{
  const time_t start = NOW - 3 * HOUR;
  const time_t end = NOW - 2 * HOUR;
  const Channel shift = ShiftChannel();
  ASSERT_TRUE(shift.catchupSupportsTimeshifting);
  CatchupController::Properties properties;
  controller->ProcessEPGTagForVideoPlayback(Tag(start, end), shift, properties);

  const std::string P = "inputstream.ffmpegdirect.";
  const CatchupController::Properties expected = {
      {"epgplaybackaslive", "false"},
      {P + "is_realtime_stream", "true"},
      {P + "stream_mode", "catchup"},
      {P + "default_url", "http://127.0.0.1:9/one.m3u8"},
      {P + "playback_as_live", "false"},
      {P + "catchup_url_format_string", "http://127.0.0.1:9/one.m3u8?utc={utc}&lutc={lutc}"},
      {P + "catchup_buffer_start_time", S(start - 300)},
      {P + "catchup_buffer_end_time", S(end + 900)},
      {P + "catchup_buffer_offset", "300"},
      {P + "timezone_shift", "0"},
      {P + "catchup_terminates", "true"},
      {P + "catchup_granularity", "1"},
  };
  EXPECT_EQ(properties, expected);
  EXPECT_FALSE(controller->IsTimeshiftedEpgPlayback());
  // The buffer begins 300 s early, the URL at the programme; its length has both buffers.
  EXPECT_EQ(controller->GetCatchupUrl(shift),
            "http://127.0.0.1:9/one.m3u8?utc=" + S(start) + "&lutc=" + S(NOW));

  // Without timeshifting: no properties, and the URL itself starts with the begin buffer.
  const Channel vod = VodChannel();
  ASSERT_FALSE(vod.catchupSupportsTimeshifting);
  properties.clear();
  controller->ProcessEPGTagForVideoPlayback(Tag(start, end), vod, properties);
  EXPECT_TRUE(properties.empty());
  EXPECT_EQ(controller->GetCatchupUrl(vod),
            "http://127.0.0.1:9/vod?from=" + S(start - 300) + "&for=" + S(HOUR + 1200));

  // With play-as-live the buffers do not lengthen the duration.
  host.SetBool("catchupPlayEpgAsLive", true);
  settings->ReadSettings();
  controller->ProcessEPGTagForVideoPlayback(Tag(start, end), vod, properties);
  EXPECT_EQ(controller->GetCatchupUrl(vod),
            "http://127.0.0.1:9/vod?from=" + S(start - 300) + "&for=" + S(HOUR));
}

TEST_F(CatchupControllerTest, ARunningProgrammeEndsNowAndTheZoneShiftMovesTheStart)
{
  const time_t start = NOW - HOUR / 2;
  Channel vod = VodChannel();
  vod.catchupCorrectionSeconds = 3600;
  CatchupController::Properties properties;
  controller->ProcessEPGTagForVideoPlayback(Tag(start, NOW + HOUR / 2), vod, properties);
  // S = start - 300 - 3600; the duration is cut to what has aired.
  EXPECT_EQ(controller->GetCatchupUrl(vod),
            "http://127.0.0.1:9/vod?from=" + S(start - 300 - 3600) + "&for=" + S(HOUR / 2));
}

TEST_F(CatchupControllerTest, APositionThatIsNotInThePastPlaysTheLiveForm)
{
  host.SetInt("catchupWatchEpgBeginBufferMins", 0);
  settings->ReadSettings();
  Channel vod = VodChannel();
  vod.SetStreamURL("http://127.0.0.1:9/one.m3u8?at={lutc}&from={utc}");
  vod.catchupCorrectionSeconds = 60;
  CatchupController::Properties properties;
  controller->ProcessEPGTagForVideoPlayback(Tag(NOW - 3, NOW + HOUR), vod, properties);
  // Live form: now and the programme start, both shifted by the zone correction.
  EXPECT_EQ(controller->GetCatchupUrl(vod),
            "http://127.0.0.1:9/one.m3u8?at=" + S(NOW - 60) + "&from=" + S(NOW - 3 - 60));
  EXPECT_EQ(controller->ProcessStreamUrl(vod),
            "http://127.0.0.1:9/one.m3u8?at=" + S(NOW - 60) + "&from=" + S(NOW - 3 - 60));
  // The live URL of a channel fills only "now".
  EXPECT_EQ(CatchupController::FormatLiveUrl(vod.GetStreamURL(), vod, *FixedClock()),
            "http://127.0.0.1:9/one.m3u8?at=" + S(NOW - 60) + "&from={utc}");
}

TEST_F(CatchupControllerTest, GuideEntryPlayedAsLiveThenTheChannelsLiveRequest)
{
  const time_t start = NOW - 3 * HOUR;
  const Channel shift = ShiftChannel();
  CatchupController::Properties properties;
  controller->ProcessEPGTagForTimeshiftedPlayback(Tag(start, start + HOUR), shift, properties);

  // The buffer reaches back the catch-up days; playback begins at the programme.
  const std::string P = "inputstream.ffmpegdirect.";
  EXPECT_TRUE(controller->IsTimeshiftedEpgPlayback());
  EXPECT_EQ(properties["epgplaybackaslive"], "true");
  EXPECT_EQ(properties[P + "playback_as_live"], "true");
  EXPECT_EQ(properties[P + "catchup_buffer_start_time"], S(NOW - 86400));
  EXPECT_EQ(properties[P + "catchup_buffer_end_time"], S(NOW));
  EXPECT_EQ(properties[P + "catchup_buffer_offset"], S(86400 - 3 * HOUR));
  EXPECT_EQ(controller->GetCatchupUrl(shift),
            "http://127.0.0.1:9/one.m3u8?utc=" + S(start) + "&lutc=" + S(NOW));

  // Kodi then asks for the channel: it plays as live from the same buffer, and the flag clears.
  properties.clear();
  controller->ProcessChannelForPlayback(shift, properties);
  EXPECT_FALSE(controller->IsTimeshiftedEpgPlayback());
  EXPECT_EQ(properties[P + "catchup_buffer_start_time"], S(NOW - 86400));
  EXPECT_EQ(properties[P + "catchup_buffer_offset"], S(86400 - 3 * HOUR));
  EXPECT_EQ(properties[P + "playback_as_live"], "true");

  // A programme older than the catch-up days widens the buffer to its start.
  properties.clear();
  controller->ProcessEPGTagForTimeshiftedPlayback(Tag(NOW - 30 * HOUR, NOW - 29 * HOUR), shift,
                                                  properties);
  EXPECT_EQ(properties[P + "catchup_buffer_start_time"], S(NOW - 30 * HOUR));
  EXPECT_EQ(properties[P + "catchup_buffer_offset"], "0");
}

TEST_F(CatchupControllerTest, GuideEntryAsLiveWithoutTimeshiftingTemplate)
{
  host.SetBool("catchupPlayEpgAsLive", true);
  settings->ReadSettings();
  CatchupController::Properties properties = {{"epgplaybackaslive", "kept"}};
  controller->ProcessEPGTagForTimeshiftedPlayback(Tag(NOW - 2 * HOUR, NOW - HOUR), VodChannel(),
                                                  properties);
  // An entry already present keeps its value.
  EXPECT_EQ(properties, (CatchupController::Properties{{"epgplaybackaslive", "kept"}}));
  properties.clear();
  controller->ProcessEPGTagForTimeshiftedPlayback(Tag(NOW - 2 * HOUR, NOW - HOUR), VodChannel(),
                                                  properties);
  EXPECT_EQ(properties, (CatchupController::Properties{{"epgplaybackaslive", "true"}}));
  EXPECT_TRUE(controller->IsTimeshiftedEpgPlayback());
}

} // namespace
