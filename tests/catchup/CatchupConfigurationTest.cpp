// SPDX-License-Identifier: GPL-2.0-or-later
#include "catchup/ChannelCatchup.h"
#include "data/Channel.h"
#include "settings/InstanceSettings.h"
#include "support/HostFixture.h"
#include "support/SmallStack.h"

#include <memory>

using orvane::data::CatchupMode;
using orvane::data::Channel;
using orvane::settings::InstanceSettings;

namespace
{

// Runs ConfigureCatchupMode on channels set up by hand and compares the catchup template and flags
// it leaves in them. A table drives most modes through the same checks, and separate tests cover a
// copied channel, a stream already known to be TS, very long URLs and the log output. The input
// travels from the host's settings and the channel's URL, mode and source into the call, and the
// results are read back from the same channel. Settings therefore have to exist before the channel
// is constructed, and its fields have to be filled before the call.
class CatchupConfigurationTest : public nivra::test::HostTest
{
protected:
  // The format goes into the host's store first, so that it is already there when the settings
  // object is constructed. A later call overwrites it in the host.
  std::shared_ptr<InstanceSettings> Settings(const std::string& queryFormat)
  {
    host.SetString("catchupQueryFormat", queryFormat);
    return std::make_shared<InstanceSettings>();
  }
};

// Rows of CASES fill these fields by position, so a field that is moved or inserted must be
// changed in each row as well.
struct Case
{
  std::string label;
  CatchupMode mode;
  std::string url;    // the playlist URL the template is built from
  std::string source; // catchupSource before configuring
  std::string queryFormat;
  // results
  CatchupMode resultMode;
  // Empty in exactly those rows that end as CATCHUP_DISABLED.
  std::string resultSource;
  // True in the rows whose resulting template names a .ts file, false for .m3u8 lists and plain
  // queries.
  bool tsStream;
  // False for the VOD rows, even when their source contains {utc}, and for the rows that end
  // disabled.
  bool timeshifting;
  // True where the resulting template says where playback ends or how long it lasts, through
  // {utcend}, {duration} or {duration:60}, and also where it has {lutc}. A start alone, such as
  // ?t={utc}, gives false.
  bool terminates;
  // 1 where the result contains {utc}, ${start} or {offset:1}, and in the disabled rows. 60 where
  // it has only date parts and {duration:60}, or {catchup-id} alone.
  int granularity;
};

// H and UA must stay above CASES: objects in one source file are initialised in order of
// definition, and the table's rows are built from both.
const std::string H = "http://127.0.0.1:8080";
const std::string UA = "|user-agent=Box 1";

const Case CASES[] = {
    {"shift", orvane::data::CATCHUP_SHIFT, H + "/live/one.m3u8", "", "",
     orvane::data::CATCHUP_SHIFT, H + "/live/one.m3u8?utc={utc}&lutc={lutc}", false, true, true, 1},
    {"timeshift with query and headers", orvane::data::CATCHUP_TIMESHIFT, H + "/live?id=1" + UA, "",
     "", orvane::data::CATCHUP_TIMESHIFT, H + "/live?id=1&utc={utc}&lutc={lutc}" + UA, false, true,
     true, 1},
    {"append from the query format", orvane::data::CATCHUP_APPEND, H + "/live" + UA, "",
     "?start={utc}&duration={duration}", orvane::data::CATCHUP_APPEND,
     H + "/live?start={utc}&duration={duration}" + UA, false, true, true, 1},
    {"append from the source", orvane::data::CATCHUP_APPEND, H + "/live?a=1", "&from={Y}{m}{d}",
     "?unused={utc}", orvane::data::CATCHUP_APPEND, H + "/live?a=1&from={Y}{m}{d}", false, true,
     false, 60},
    {"append without anything to append", orvane::data::CATCHUP_APPEND, H + "/live", "", "",
     orvane::data::CATCHUP_DISABLED, "", false, false, false, 1},
    {"default keeps its source and gets the headers", orvane::data::CATCHUP_DEFAULT,
     H + "/live" + UA, H + "/archive?s={utc}&e={utcend}", "", orvane::data::CATCHUP_DEFAULT,
     H + "/archive?s={utc}&e={utcend}" + UA, false, true, true, 1},
    {"default source with its own headers", orvane::data::CATCHUP_DEFAULT, H + "/live" + UA,
     H + "/archive?s={utc}|referer=x", "", orvane::data::CATCHUP_DEFAULT,
     H + "/archive?s={utc}|referer=x", false, true, false, 1},
    {"default without source appends", orvane::data::CATCHUP_DEFAULT, H + "/live", "", "?t={utc}",
     orvane::data::CATCHUP_DEFAULT, H + "/live?t={utc}", false, true, false, 1},
    {"flussonic mpegts", orvane::data::CATCHUP_FLUSSONIC, H + "/channel1/mpegts" + UA, "", "",
     orvane::data::CATCHUP_FLUSSONIC, H + "/channel1/timeshift_abs-${start}.ts" + UA, true, true,
     false, 1},
    {"flussonic index with query", orvane::data::CATCHUP_FLUSSONIC,
     H + "/channel1/index.m3u8?token=abc", "", "", orvane::data::CATCHUP_FLUSSONIC,
     H + "/channel1/timeshift_rel-{offset:1}.m3u8?token=abc", false, true, false, 1},
    {"flussonic named list", orvane::data::CATCHUP_FLUSSONIC, H + "/channel1/video.m3u8", "", "",
     orvane::data::CATCHUP_FLUSSONIC, H + "/channel1/video-timeshift_rel-{offset:1}.m3u8", false,
     true, false, 1},
    {"flussonic other file", orvane::data::CATCHUP_FLUSSONIC, H + "/a/channel1/stream", "", "",
     orvane::data::CATCHUP_FLUSSONIC, H + "/a/channel1/timeshift_rel-{offset:1}.m3u8", false, true,
     false, 1},
    {"flussonic without path", orvane::data::CATCHUP_FLUSSONIC, "rtsp://127.0.0.1/one", "x", "",
     orvane::data::CATCHUP_DISABLED, "", false, false, false, 1},
    {"xtream codes", orvane::data::CATCHUP_XTREAM_CODES, H + "/live/user/pass/123.m3u8" + UA, "",
     "", orvane::data::CATCHUP_XTREAM_CODES,
     H + "/timeshift/user/pass/{duration:60}/{Y}-{m}-{d}:{H}-{M}/123.m3u8" + UA, false, true, true,
     60},
    {"xtream codes without extension", orvane::data::CATCHUP_XTREAM_CODES, H + "/user/pass/123", "",
     "", orvane::data::CATCHUP_XTREAM_CODES,
     H + "/timeshift/user/pass/{duration:60}/{Y}-{m}-{d}:{H}-{M}/123.ts", true, true, true, 60},
    {"flussonic list with a slash in its query", orvane::data::CATCHUP_FLUSSONIC,
     H + "/ch/index.m3u8?u=a/b", "", "", orvane::data::CATCHUP_FLUSSONIC,
     H + "/ch/timeshift_rel-{offset:1}.m3u8?u=a/b", false, true, false, 1},
    {"xtream codes whose user is live", orvane::data::CATCHUP_XTREAM_CODES, H + "/live/pass/7", "",
     "", orvane::data::CATCHUP_XTREAM_CODES,
     H + "/timeshift/live/pass/{duration:60}/{Y}-{m}-{d}:{H}-{M}/7.ts", true, true, true, 60},
    {"xtream codes without credentials", orvane::data::CATCHUP_XTREAM_CODES, H + "/live/123.m3u8",
     "", "", orvane::data::CATCHUP_DISABLED, "", false, false, false, 1},
    {"vod", orvane::data::CATCHUP_VOD, H + "/live" + UA, "", "", orvane::data::CATCHUP_VOD,
     "{catchup-id}" + UA, false, false, false, 60},
    {"vod with source", orvane::data::CATCHUP_VOD, H + "/live" + UA,
     H + "/vod/{catchup-id}?s={utc}", "", orvane::data::CATCHUP_VOD,
     H + "/vod/{catchup-id}?s={utc}" + UA, false, false, false, 1},
    {"disabled", orvane::data::CATCHUP_DISABLED, H + "/live", H + "/archive?s={utc}", "",
     orvane::data::CATCHUP_DISABLED, "", false, false, false, 1},
};

TEST_F(CatchupConfigurationTest, EachModeBuildsTheSameTemplateWhenConfiguredAgain)
{
  for (const Case& c : CASES)
  {
    Channel channel(Settings(c.queryFormat));
    channel.channelName = c.label;
    channel.SetStreamURL(H + "/LiveTv/Channels/abc"); // the server's URL is not the base
    // With playlistStreamUrl set, this URL must leave no trace in the template. Tests that set
    // only the stream URL get their template from it instead.
    channel.playlistStreamUrl = c.url;
    channel.hasCatchup = true;
    channel.catchupMode = c.mode;
    channel.catchupSource = c.source;
    // The second round starts from the first one's results, with catchupSource already filled.
    // Appending to that again would give the shift row its utc and lutc parameters twice.
    for (int round = 1; round <= 2; ++round)
    {
      orvane::catchup::ConfigureCatchupMode(channel);
      const std::string label = c.label + " #" + std::to_string(round);
      EXPECT_EQ(channel.catchupSource, c.resultSource) << label;
      EXPECT_EQ(channel.catchupMode, c.resultMode) << label;
      // hasCatchup was set to true above, so for rows that end disabled the call itself has to
      // clear it.
      EXPECT_EQ(channel.hasCatchup, c.resultMode != orvane::data::CATCHUP_DISABLED) << label;
      EXPECT_EQ(channel.isCatchupTsStream, c.tsStream) << label;
      EXPECT_EQ(channel.catchupSupportsTimeshifting, c.timeshifting) << label;
      EXPECT_EQ(channel.catchupSourceTerminates, c.terminates) << label;
      EXPECT_EQ(channel.catchupGranularitySeconds, c.granularity) << label;
    }
  }
}

TEST_F(CatchupConfigurationTest, ThePlaybackCopyGetsTheSameTemplate)
{
  Channel channel(Settings("?start={utc}"));
  channel.SetStreamURL(H + "/live" + UA);
  channel.hasCatchup = true;
  channel.catchupMode = orvane::data::CATCHUP_APPEND;
  orvane::catchup::ConfigureCatchupMode(channel);
  EXPECT_EQ(channel.catchupSource, H + "/live?start={utc}" + UA);

  // The copy is constructed with a different query format on purpose. The expected ?start={utc}
  // shows that the template comes from what UpdateTo carried over, not from ?other={utc}.
  Channel copy(Settings("?other={utc}"));
  channel.UpdateTo(copy);
  copy.SetStreamURL(H + "/live" + UA);
  orvane::catchup::ConfigureCatchupMode(copy);
  EXPECT_EQ(copy.catchupSource, H + "/live?start={utc}" + UA);
}

TEST_F(CatchupConfigurationTest, TheFlussonicFormOfAnUnknownFileKeepsAKnownTsStream)
{
  Channel channel(Settings(""));
  channel.playlistStreamUrl = H + "/channel1/stream";
  channel.hasCatchup = true;
  channel.catchupMode = orvane::data::CATCHUP_FLUSSONIC;
  // This flag alone decides the form here: the table's "flussonic other file" row has the same
  // kind of URL without it and gets timeshift_rel-{offset:1}.m3u8.
  channel.isCatchupTsStream = true;
  orvane::catchup::ConfigureCatchupMode(channel);
  EXPECT_EQ(channel.catchupSource, H + "/channel1/timeshift_abs-${start}.ts");
  EXPECT_TRUE(channel.isCatchupTsStream);
}

TEST_F(CatchupConfigurationTest, LongPlaylistUrlsOnASmallStack)
{
  // Templates are read from playlist URLs of any length without a recursion per character.
  const std::string channelPath = "/" + std::string(60000, 'c');
  const std::string user(60000, 'u');
  // Each entry holds a mode, the input URL and the expected template. An empty template means that
  // the channel must end disabled, except for the default mode, which is checked separately.
  // There, 60000 braces followed by utc} leave one valid {utc} behind 59999 stray ones.
  const std::pair<CatchupMode, std::pair<std::string, std::string>> cases[] = {
      {orvane::data::CATCHUP_FLUSSONIC,
       {H + channelPath + "/index.m3u8?token=" + user,
        H + channelPath + "/timeshift_rel-{offset:1}.m3u8?token=" + user}},
      {orvane::data::CATCHUP_FLUSSONIC, {H + channelPath + "/file?" + user, ""}},
      {orvane::data::CATCHUP_XTREAM_CODES,
       {H + "/" + user + "/pass/7.m3u8",
        H + "/timeshift/" + user + "/pass/{duration:60}/{Y}-{m}-{d}:{H}-{M}/7.m3u8"}},
      {orvane::data::CATCHUP_DEFAULT, {H + "/archive?" + std::string(60000, '{') + "utc}", ""}},
  };
  const auto settings = Settings("");
  for (const auto& [mode, urls] : cases)
  {
    Channel channel(settings);
    channel.hasCatchup = true;
    channel.catchupMode = mode;
    channel.catchupDays = 1;
    // In default mode the template is the source itself, so the long text has to go there to be
    // scanned for placeholders.
    if (mode == orvane::data::CATCHUP_DEFAULT)
      channel.catchupSource = urls.first;
    channel.SetStreamURL(urls.first);
    // Only the call under test runs on the small stack; the long strings are built outside it. The
    // channel is captured by reference and read right afterwards, so the call must have ended by
    // then.
    nivra::test::RunOnSmallStack([&] { orvane::catchup::ConfigureCatchupMode(channel); });
    if (mode == orvane::data::CATCHUP_DEFAULT)
    {
      // Finding the {utc} at the very end proves that the scan got through all the braces before
      // it.
      EXPECT_TRUE(channel.catchupSupportsTimeshifting);
      continue;
    }
    // The failure label is cut to 80 characters, since the URLs run to tens of thousands.
    EXPECT_EQ(channel.catchupSource, urls.second) << urls.first.substr(0, 80);
    EXPECT_EQ(channel.catchupMode, urls.second.empty() ? orvane::data::CATCHUP_DISABLED : mode);
  }
}

TEST_F(CatchupConfigurationTest, LogsTheTemplateRedacted)
{
  Channel channel(Settings(""));
  channel.channelName = "One";
  channel.SetStreamURL(H + "/channel1/index.m3u8?token=abc");
  channel.hasCatchup = true;
  channel.catchupMode = orvane::data::CATCHUP_FLUSSONIC;
  orvane::catchup::ConfigureCatchupMode(channel);
  EXPECT_TRUE(host.LogContains("pvr.nivra - Channel Catchup Format string properties: One, valid "
                               "timeshifting source: true, terminating source: false, "
                               "granularity secs: 1"));
  // Redaction applies to the logged text alone: the channel must keep token=abc, as the last check
  // demands, or the template would lose the token that the stream URL carried.
  EXPECT_TRUE(host.LogContains("pvr.nivra - ConfigureCatchupMode - Flussonic - One: " + H +
                               "/channel1/timeshift_rel-{offset:1}.m3u8?token=REDACTED"));
  EXPECT_EQ(channel.catchupSource, H + "/channel1/timeshift_rel-{offset:1}.m3u8?token=abc");
}

} // namespace
