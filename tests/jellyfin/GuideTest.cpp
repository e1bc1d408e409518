// SPDX-License-Identifier: GPL-2.0-or-later
#include "channels/ChannelGroups.h"
#include "channels/Channels.h"
#include "jellyfin/FakeServerFixture.h"
#include "jellyfin/ServerTime.h"
#include "livetv/JellyfinChannelLoader.h"

using orvane::jellyfin::FormatIso8601;
using orvane::jellyfin::GenerateUid;
using orvane::jellyfin::JellyfinChannelLoader;
using orvane::jellyfin::JellyfinClient;
using orvane::jellyfin::ParseIso8601;
using namespace nivra::test;

namespace
{

// Checks how programmes from a Jellyfin server become Kodi guide entries. The fixture loads one
// channel through a real loader and client against a fake server; a test then asks for that
// channel's guide and compares what Kodi's record received. Faults set on the programmes endpoint
// replace the server's answer, so that odd or broken items can be fed in. While handing entries
// over, the loader also fills a map from Kodi's broadcast number back to the Jellyfin programme
// ID, which has a size limit of its own. Parsing of times is tested without a server.
const std::string CHANNEL_ID = "e1000000000000000000000000000001";

class GuideTest : public FakeServerTest
{
protected:
  // The order matters: credentials are stored before the settings are read, and the channels are
  // loaded before a UID is asked for, since guide requests are made by UID. A failed assertion
  // here makes GoogleTest skip the test body, so the tests can rely on a loaded channel.
  void SetUp() override
  {
    FakeServerTest::SetUp();
    StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
    Json::Value scenario = Scenario();
    scenario["channels"] = ParseJson(R"([{"id": ")" + CHANNEL_ID + R"(", "name": "Guide One",
                                          "number": "5"}])");
    scenario["programmes"] = ParseJson(R"([
      {"id": "f1000000000000000000000000000001", "channel": "5", "title": "Morning News",
       "start": "2026-03-01T06:00:00Z", "minutes": 30, "overview": "Headlines.",
       "episodeTitle": "Monday", "season": 3, "episode": 12, "year": 2026,
       "genres": ["News", "Current affairs"], "image": "progtag", "flags": ["Premiere"]},
      {"id": "f1000000000000000000000000000002", "channel": "5", "title": "Film",
       "start": "2026-03-01T06:30:00Z", "minutes": 90}
    ])");
    server->LoadScenario(scenario);
    server->ClearRequests();

    settings = ReadSettings();
    loader = std::make_unique<JellyfinChannelLoader>(std::make_shared<JellyfinClient>(settings),
                                                     settings);
    orvane::Channels channels(settings);
    orvane::ChannelGroups groups(channels, settings);
    channels.Init();
    groups.Init();
    ASSERT_TRUE(loader->LoadChannels(channels, groups));
    channelUid = loader->GetChannelUid(CHANNEL_ID);
    ASSERT_NE(channelUid, 0);
  }

  // Kodi's guide request through the instance's result set; what Kodi received.
  PVR_ERROR Guide(int uid, std::vector<testhost::EpgEntry>& entries, time_t start = 1772323200,
                  time_t end = 1772409600)
  {
    // The record would otherwise still hold the entries of an earlier call. Because it is copied
    // out whatever the result, a test also sees entries that were handed over before an error.
    kodi.ClearRecord();
    kodi::addon::PVREPGTagsResultSet results(kodi.Pvr(), kodi.Handle());
    const PVR_ERROR error = loader->LoadEpg(uid, start, end, results);
    entries = kodi.Record().epg;
    return error;
  }

  testhost::PvrInstance kodi;
  std::shared_ptr<orvane::InstanceSettings> settings;
  std::unique_ptr<JellyfinChannelLoader> loader;
  // Zero stands for "not loaded yet"; SetUp insists on another value.
  int channelUid = 0;
};

// The default window of Guide() is one whole day: 1772323200 is 2026-03-01T00:00:00Z and
// 1772409600 is 86400 seconds later. The first programme starts six hours in, 1772323200 + 21600 =
// 1772344800, and its 30 minutes add 1800.
TEST_F(GuideTest, ProgrammesBecomeGuideEntriesWithTheirGenre)
{
  std::vector<testhost::EpgEntry> entries;
  ASSERT_EQ(Guide(channelUid, entries), PVR_ERROR_NO_ERROR);

  const auto requests = Received("GET", "/LiveTv/Programs");
  ASSERT_EQ(requests.size(), 1u);
  const Json::Value& query = requests[0]["query"];
  EXPECT_EQ(query["ChannelIds"][0].asString(), CHANNEL_ID);
  EXPECT_EQ(query["UserId"][0].asString(), ADMIN_ID);
  EXPECT_EQ(query["MinStartDate"][0].asString(), "2026-03-01T00:00:00Z");
  EXPECT_EQ(query["MaxStartDate"][0].asString(), "2026-03-02T00:00:00Z");
  EXPECT_EQ(query["Fields"][0].asString(), "Overview,ChannelInfo,Genres");
  EXPECT_EQ(query["Limit"][0].asString(), "500");

  ASSERT_EQ(entries.size(), 2u);
  const testhost::EpgEntry& news = entries[0];
  EXPECT_EQ(news.tag.iUniqueBroadcastId, GenerateUid("f1000000000000000000000000000001"));
  EXPECT_EQ(news.tag.iUniqueChannelId, static_cast<unsigned int>(channelUid));
  EXPECT_EQ(news.title, "Morning News");
  EXPECT_EQ(news.episodeName, "Monday");
  EXPECT_EQ(news.plot, "Headlines.");
  EXPECT_EQ(news.tag.startTime, 1772344800);
  EXPECT_EQ(news.tag.endTime, 1772344800 + 1800);
  EXPECT_EQ(news.tag.iSeriesNumber, 3);
  EXPECT_EQ(news.tag.iEpisodeNumber, 12);
  EXPECT_EQ(news.tag.iYear, 2026);
  // Two genres were sent; the first one becomes the description, and the type tells Kodi to show
  // that text instead of a genre code.
  EXPECT_EQ(news.genreDescription, "News");
  EXPECT_EQ(news.tag.iGenreType, EPG_GENRE_USE_STRING);
  EXPECT_EQ(news.tag.iFlags, static_cast<unsigned int>(EPG_TAG_FLAG_IS_PREMIERE));
  EXPECT_EQ(news.iconPath,
            server->BaseUrl() +
                "/Items/f1000000000000000000000000000001/Images/Primary?tag=progtag");
  // The second programme carries none of the optional members. A missing season or episode must
  // become Kodi's "invalid" value, not 0, which stands for a member that is present but
  // unreadable.
  const testhost::EpgEntry& film = entries[1];
  EXPECT_EQ(film.genreDescription, "");
  EXPECT_EQ(film.tag.iGenreType, 0);
  EXPECT_EQ(film.tag.iEpisodeNumber, EPG_TAG_INVALID_SERIES_EPISODE);
  EXPECT_EQ(film.tag.iSeriesNumber, EPG_TAG_INVALID_SERIES_EPISODE);

  // The way back from Kodi's number to the server's ID works only for programmes that were handed
  // over; an unknown number gives an empty string.
  EXPECT_EQ(loader->GetJellyfinProgramId(news.tag.iUniqueBroadcastId),
            "f1000000000000000000000000000001");
  EXPECT_EQ(loader->GetJellyfinProgramId(12345u), "");
}

// The broadcast number is generated from the ID, so an item with a missing or empty ID can't be
// identified later. Such items are skipped one by one, without failing the rest of the answer.
TEST_F(GuideTest, AnEntryWithoutIdIsLeftOut)
{
  Fault("GET", "/LiveTv/Programs", BodyFault(ParseJson(R"({"Items": [
    {"Name": "No id"}, {"Id": "", "Name": "Empty id"}, {"Id": "p3", "Name": "Kept"}]})")));
  std::vector<testhost::EpgEntry> entries;
  ASSERT_EQ(Guide(channelUid, entries), PVR_ERROR_NO_ERROR);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].title, "Kept");
  EXPECT_EQ(loader->GetJellyfinProgramId(entries[0].tag.iUniqueBroadcastId), "p3");
}

// Members of the wrong type fall back to a neutral value and the entry is kept: "2" as text and
// 1999.5 as a year both read as 0, and a genre list that is plain text counts as no genre. The
// total of 900 against two items received triggers the warning about a truncated window.
TEST_F(GuideTest, UnusualMembersAreReadAsTheServerMeansThem)
{
  Fault("GET", "/LiveTv/Programs", BodyFault(ParseJson(R"({"Items": [
    {"Id": "p1", "Name": "No dates", "IndexNumber": null, "ParentIndexNumber": "2",
     "ProductionYear": 1999.5, "Genres": [], "IsNew": true, "IsPremiere": true},
    {"Id": "p2", "Name": "Fraction", "StartDate": "2026-03-01T06:00:00.1234567Z",
     "EndDate": "2026-03-01", "Genres": "Drama", "IsNew": false, "IsPremiere": true}
  ], "TotalRecordCount": 900})")));

  std::vector<testhost::EpgEntry> entries;
  ASSERT_EQ(Guide(channelUid, entries), PVR_ERROR_NO_ERROR);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].tag.startTime, 0);
  EXPECT_EQ(entries[0].tag.iEpisodeNumber, 0); // present but null
  EXPECT_EQ(entries[0].tag.iSeriesNumber, 0);  // present but text
  EXPECT_EQ(entries[0].tag.iYear, 0);
  EXPECT_EQ(entries[0].genreDescription, "");
  EXPECT_EQ(entries[0].tag.iFlags, 4u); // the server has no "IsNew": one sent is not read
  EXPECT_EQ(entries[1].tag.startTime, 1772344800); // the fraction is ignored
  EXPECT_EQ(entries[1].tag.endTime, 0);            // a date without time
  EXPECT_EQ(entries[1].genreDescription, "");
  EXPECT_EQ(entries[1].tag.iFlags, 4u);
  EXPECT_TRUE(host.LogContains("EPG window truncated by the request limit for channel " +
                               std::to_string(channelUid) +
                               ": server has 900 programmes, fetched 2"));
}

TEST_F(GuideTest, ErrorsAnswerKodiWithoutEntries)
{
  std::vector<testhost::EpgEntry> entries;
  // Just one channel is loaded, so the next number is unknown. It is turned down before a request
  // is made.
  EXPECT_EQ(Guide(channelUid + 1, entries), PVR_ERROR_INVALID_PARAMETERS);
  EXPECT_TRUE(host.LogContains("No Jellyfin ID for channel UID " + std::to_string(channelUid + 1)));
  EXPECT_TRUE(Received("GET", "/LiveTv/Programs").empty());

  Fault("GET", "/LiveTv/Programs", StatusFault(500), 1);
  // A refused request is reported to Kodi as success without entries, and the log is where the
  // difference shows. An answer that breaks while it is read, as below, is a server error instead.
  EXPECT_EQ(Guide(channelUid, entries), PVR_ERROR_NO_ERROR);
  EXPECT_TRUE(entries.empty());
  EXPECT_TRUE(host.LogContains("No EPG data for channel " + std::to_string(channelUid)));

  Fault("GET", "/LiveTv/Programs",
        BodyFault(ParseJson(R"({"Items": [{"Id": "ok", "Name": "First"}, {"Id": ["bad"]}]})")), 1);
  EXPECT_EQ(Guide(channelUid, entries), PVR_ERROR_SERVER_ERROR);
  EXPECT_EQ(entries.size(), 1u); // what was handed over before the fault stays
  EXPECT_TRUE(host.LogContains("Exception parsing EPG data"));
}

TEST(GuideTimes, FormatAndParse)
{
  EXPECT_EQ(FormatIso8601(1709317800), "2024-03-01T18:30:00Z");
  // Text that can't be read gives 0, the same value as the epoch itself, so callers can't tell the
  // two apart. Fractions are cut off, not rounded: 12.88 seconds count as 12. Years far out of
  // range must end in 0 as well rather than overflow, while year 1 is a valid negative time.
  const std::pair<std::string, time_t> cases[] = {
      {"2024-03-01T18:30:00Z", 1709317800},
      {"2024-03-01T18:30:00.0000000Z", 1709317800},
      {"2025-03-01T17:57:12.88Z", 1740851832},
      {"1970-01-01T00:00:00Z", 0},
      {"2024-03-01", 0},
      {"", 0},
      {"garbage", 0},
      {"0001-01-01T00:00:00Z", -62135596800}, // the server's "no date"
      {"-2147483648-01-01T00:00:00Z", 0},
      {"99999999999-01-01T00:00:00Z", 0},
  };
  for (const auto& [text, time] : cases)
    EXPECT_EQ(ParseIso8601(text), time) << text;
}

// With room for two programmes, "a" and "b" fill the map. When "c" arrives the map is full, so it
// is cleared first and then takes "c", which leaves "c" as the one ID that can still be looked up.
TEST_F(GuideTest, TheProgrammeMapIsEmptiedWhenFull)
{
  // The last argument is the map's limit. The loader is separate from the fixture's and so has to
  // load the channels itself; the fixture's channelUid fits because the same Jellyfin ID gets the
  // same UID in both.
  auto small = std::make_unique<JellyfinChannelLoader>(
      std::make_shared<JellyfinClient>(settings), settings, orvane::utilities::Clock::System(), 2);
  orvane::Channels channels(settings);
  orvane::ChannelGroups groups(channels, settings);
  channels.Init();
  groups.Init();
  ASSERT_TRUE(small->LoadChannels(channels, groups));
  kodi::addon::PVREPGTagsResultSet results(kodi.Pvr(), kodi.Handle());
  Fault("GET", "/LiveTv/Programs",
        BodyFault(ParseJson(R"({"Items": [{"Id": "a"}, {"Id": "b"}, {"Id": "c"}]})")), 1);
  ASSERT_EQ(small->LoadEpg(channelUid, 0, 1, results), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(small->GetJellyfinProgramId(GenerateUid("a")), "");
  EXPECT_EQ(small->GetJellyfinProgramId(GenerateUid("b")), "");
  EXPECT_EQ(small->GetJellyfinProgramId(GenerateUid("c")), "c");
  EXPECT_TRUE(host.LogContains("EPG UID map reached 2 entries, clearing"));
}

} // namespace
