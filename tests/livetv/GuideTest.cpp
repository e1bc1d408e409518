// SPDX-License-Identifier: GPL-2.0-or-later
#include "TestClock.h"
#include "channels/ChannelGroups.h"
#include "channels/Channels.h"
#include "jellyfin/ServerTime.h"
#include "livetv/ChannelLoader.h"
#include "support/FakeServerFixture.h"

using orvane::jellyfin::FormatIso8601;
using orvane::jellyfin::GenerateUid;
using orvane::jellyfin::JellyfinClient;
using orvane::jellyfin::ParseIso8601;
using orvane::livetv::ChannelLoader;
using namespace nivra::test;

namespace
{

// The scenario's programmes name their channel by number ("5" or "6"), while the server's requests
// and answers use these ids. The requests list CHANNEL_ID before CHANNEL_TWO.
const std::string CHANNEL_ID = "e1000000000000000000000000000001";
const std::string CHANNEL_TWO = "e1000000000000000000000000000002";
constexpr time_t WINDOW_START = 1772323200; // 2026-03-01 00:00 UTC

// Runs a ChannelLoader with two loaded channels against the fake server. A test shapes the answers
// through the scenario or Fault, asks for a channel through Guide, then checks what Kodi got,
// which requests arrived and what was logged. The loader keeps state between calls: a fetch for
// one channel also brings the other's guide. Whether a later Guide call sends a request therefore
// depends on the channel, the window and the clock.
class GuideTest : public FakeServerTest
{
protected:
  // The credentials and the scenario have to be in place before the loader is built and
  // LoadChannels asks the server. A fatal assertion in here keeps the test body from running.
  void SetUp() override
  {
    FakeServerTest::SetUp();
    StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
    Json::Value scenario = Scenario();
    scenario["channels"] = ParseJson(R"([
      {"id": ")" + CHANNEL_ID + R"(", "name": "Guide One", "number": "5"},
      {"id": ")" + CHANNEL_TWO + R"(", "name": "Guide Two", "number": "6"}])");
    // Against a window from 00:00, "Ended Before" runs 22:00 to 23:00 and falls out, while "Late
    // Film" runs 23:00 to 00:30 and reaches in. That leaves three programmes for channel 5 and one
    // for channel 6, the counts the tests rely on.
    scenario["programmes"] = ParseJson(R"([
      {"id": "f1000000000000000000000000000003", "channel": "5", "title": "Ended Before",
       "start": "2026-02-28T22:00:00Z", "minutes": 60},
      {"id": "f1000000000000000000000000000004", "channel": "5", "title": "Late Film",
       "start": "2026-02-28T23:00:00Z", "minutes": 90},
      {"id": "f1000000000000000000000000000005", "channel": "6", "title": "Other Channel",
       "start": "2026-03-01T06:00:00Z", "minutes": 30},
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
    loader = std::make_unique<ChannelLoader>(std::make_shared<JellyfinClient>(settings), settings,
                                             clock);
    orvane::channels::Channels channels(settings);
    orvane::channels::ChannelGroups groups(channels, settings);
    channels.Init();
    groups.Init();
    // Channels and groups are locals that end with SetUp; the tests go on with the loader alone.
    // LoadEpg needs this call first, as it turns a uid into a server id and refuses uids it does
    // not know.
    ASSERT_TRUE(loader->LoadChannels(channels, groups));
    channelUid = loader->GetChannelUid(CHANNEL_ID);
    ASSERT_NE(channelUid, 0);
    secondUid = loader->GetChannelUid(CHANNEL_TWO);
  }

  // Kodi's guide request through the instance's result set; what Kodi received.
  PVR_ERROR Guide(int uid, std::vector<testhost::EpgEntry>& entries, time_t start = WINDOW_START,
                  time_t end = WINDOW_START + 86400)
  {
    // Without this, entries would also hold what earlier calls of the same test transferred.
    kodi.ClearRecord();
    kodi::addon::PVREPGTagsResultSet results(kodi.Pvr(), kodi.Handle());
    const PVR_ERROR error = loader->LoadEpg(uid, start, end, results);
    // Copied on failure too, so after an error the caller sees what was transferred before it, not
    // the entries of its previous call.
    entries = kodi.Record().epg;
    return error;
  }

  // A programme of the fake server's answer on a channel.
  static Json::Value Item(const std::string& id, const std::string& channel,
                          const std::string& name)
  {
    // Carries no dates, genres or numbers; tests that use it check ids, titles and counts only.
    Json::Value item;
    item["Id"] = id;
    item["ChannelId"] = channel;
    item["Name"] = name;
    return item;
  }

  // Sets no TotalRecordCount; a test about an answer that claims more than it holds adds its own.
  static Json::Value Answer(const std::vector<Json::Value>& items)
  {
    Json::Value answer;
    // Set explicitly so that no items give an empty array; an untouched Json::Value would be null.
    answer["Items"] = Json::Value(Json::arrayValue);
    for (const Json::Value& item : items)
      answer["Items"].append(item);
    return answer;
  }

  testhost::PvrInstance kodi;
  // Starts at the window's start and is shared with the loader, so a test that advances it ages
  // the guides the loader has already fetched.
  std::shared_ptr<testhost::TestClock> clock = testhost::TestClock::At(WINDOW_START);
  std::shared_ptr<orvane::settings::InstanceSettings> settings;
  std::unique_ptr<ChannelLoader> loader;
  int channelUid = 0;
  int secondUid = 0;
};

TEST_F(GuideTest, ProgrammesBecomeGuideEntriesWithTheirGenre)
{
  std::vector<testhost::EpgEntry> entries;
  ASSERT_EQ(Guide(channelUid, entries), PVR_ERROR_NO_ERROR);

  // One request for both channels, from the channel asked for on.
  const auto requests = Received("POST", "/LiveTv/Programs");
  ASSERT_EQ(requests.size(), 1u);
  const Json::Value body = ParseJson(requests[0]["body"].asString());
  EXPECT_EQ(body["ChannelIds"],
            ParseJson(R"([")" + CHANNEL_ID + R"(", ")" + CHANNEL_TWO + R"("])"));
  EXPECT_EQ(body["UserId"].asString(), ADMIN_ID);
  // The window is asked for by overlap: a programme counts if it ends after the window's start and
  // starts before its end. "Late Film" ends at 00:30 and is in, "Ended Before" ended at 23:00 and
  // is out.
  EXPECT_EQ(body["MinEndDate"].asString(), "2026-03-01T00:00:00Z");
  EXPECT_EQ(body["MaxStartDate"].asString(), "2026-03-02T00:00:00Z");
  // A lower bound on the start would lose "Late Film", which began an hour before the window.
  EXPECT_FALSE(body.isMember("MinStartDate"));
  EXPECT_EQ(body["Fields"], ParseJson(R"(["Overview", "Genres"])"));
  EXPECT_EQ(body["Limit"].asInt(), 1000);

  // The film that started before the window still airs at its start; the programme that ended
  // before it is not in the window.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].title, "Late Film");
  EXPECT_EQ(entries[0].tag.startTime, WINDOW_START - 3600);
  const testhost::EpgEntry& news = entries[1];
  // Kodi knows programmes by number, so the server's text id is hashed; GetJellyfinProgramId below
  // leads back from the number to the text.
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
  // Of the two genres only the first is handed over. EPG_GENRE_USE_STRING makes Kodi show this
  // text instead of a genre code of its own.
  EXPECT_EQ(news.genreDescription, "News");
  EXPECT_EQ(news.tag.iGenreType, EPG_GENRE_USE_STRING);
  EXPECT_EQ(news.tag.iFlags, static_cast<unsigned int>(EPG_TAG_FLAG_IS_PREMIERE));
  EXPECT_EQ(news.iconPath,
            server->BaseUrl() +
                "/Items/f1000000000000000000000000000001/Images/Primary?tag=progtag");
  const testhost::EpgEntry& film = entries[2];
  EXPECT_EQ(film.genreDescription, "");
  // Without genres the type stays 0, as EPG_GENRE_USE_STRING would point Kodi to an empty text.
  EXPECT_EQ(film.tag.iGenreType, 0);
  // A missing number is marked invalid, which differs from the 0 that a number present but
  // unreadable gives.
  EXPECT_EQ(film.tag.iEpisodeNumber, EPG_TAG_INVALID_SERIES_EPISODE);
  EXPECT_EQ(film.tag.iSeriesNumber, EPG_TAG_INVALID_SERIES_EPISODE);

  EXPECT_EQ(loader->GetJellyfinProgramId(channelUid, news.tag.iUniqueBroadcastId),
            "f1000000000000000000000000000001");
  // An unknown broadcast id gives an empty string, so callers have to check for it.
  EXPECT_EQ(loader->GetJellyfinProgramId(channelUid, 12345u), "");

  // The second channel's guide came with the first, and is served without a request.
  ASSERT_EQ(Guide(secondUid, entries), PVR_ERROR_NO_ERROR);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].title, "Other Channel");
  EXPECT_EQ(entries[0].tag.iUniqueChannelId, static_cast<unsigned int>(secondUid));
  // The count runs from the start of the test, so 1 means that the second call added no request.
  EXPECT_EQ(Received("POST", "/LiveTv/Programs").size(), 1u);
}

// Of six items only "Kept" reaches Kodi. The log counts two as unreadable; the other three are
// dropped without being counted, so a bad item costs neither its neighbours nor the call.
TEST_F(GuideTest, AnEntryWithoutIdOrThatCannotBeReadIsLeftOut)
{
  Json::Value noId;
  noId["ChannelId"] = CHANNEL_ID;
  noId["Name"] = "No id";
  Json::Value badId = Item("", CHANNEL_ID, "Bad id");
  // An array where text belongs: the member is there but cannot be read, unlike the missing and
  // the empty id.
  badId["Id"] = ParseJson(R"(["bad"])");
  Json::Value noChannel = Item("p5", "", "No channel");
  noChannel["ChannelId"] = 5;
  Fault("POST", "/LiveTv/Programs",
        BodyFault(Answer({noId, Item("", CHANNEL_ID, "Empty id"), badId, noChannel,
                          Item("p3", CHANNEL_ID, "Kept"), Item("p4", "elsewhere", "Unasked")})));
  std::vector<testhost::EpgEntry> entries;
  ASSERT_EQ(Guide(channelUid, entries), PVR_ERROR_NO_ERROR);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].title, "Kept");
  EXPECT_EQ(loader->GetJellyfinProgramId(channelUid, entries[0].tag.iUniqueBroadcastId), "p3");
  EXPECT_TRUE(host.LogContains("Exception parsing EPG data: 2 of 6 programmes could not be read"));

  // An answer of which nothing could be read is no guide: Kodi keeps the one it has.
  server->ClearFaults();
  // The earlier answer has to be cleared first, or it could be served again. The channel's guide
  // was already handed over, so the same window leads to a new request.
  Fault("POST", "/LiveTv/Programs", BodyFault(Answer({badId})), 1);
  EXPECT_EQ(Guide(channelUid, entries), PVR_ERROR_SERVER_ERROR);
}

// Members of the wrong type or form fall back to 0 or empty text, and the programme itself is
// still handed over.
TEST_F(GuideTest, UnusualMembersAreReadAsTheServerMeansThem)
{
  Fault("POST", "/LiveTv/Programs", BodyFault(ParseJson(R"({"Items": [
    {"Id": "p1", "ChannelId": ")" + CHANNEL_ID + R"(", "Name": "No dates", "IndexNumber": null,
     "ParentIndexNumber": "2", "ProductionYear": 1999.5, "Genres": [], "IsNew": true,
     "IsPremiere": true},
    {"Id": "p2", "ChannelId": ")" + CHANNEL_ID + R"(", "Name": "Fraction",
     "StartDate": "2026-03-01T06:00:00.1234567Z", "EndDate": "2026-03-01", "Genres": "Drama",
     "IsNew": false, "IsPremiere": true}
  ], "TotalRecordCount": 900})")));

  // The second channel's batch holds both channels; the answer fills the first's guide.
  std::vector<testhost::EpgEntry> entries;
  ASSERT_EQ(Guide(secondUid, entries), PVR_ERROR_NO_ERROR);
  ASSERT_EQ(Guide(channelUid, entries), PVR_ERROR_NO_ERROR);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].tag.startTime, 0);
  EXPECT_EQ(entries[0].tag.iEpisodeNumber, 0); // present but null
  EXPECT_EQ(entries[0].tag.iSeriesNumber, 0);  // present but text
  EXPECT_EQ(entries[0].tag.iYear, 0);
  // An empty list and, in the second programme, plain text in place of a list both give no genre.
  EXPECT_EQ(entries[0].genreDescription, "");
  // 4 is Kodi's premiere flag alone; with its flag for new programmes, 2, the value would be 6.
  EXPECT_EQ(entries[0].tag.iFlags, 4u); // the server has no "IsNew": one sent is not read
  EXPECT_EQ(entries[1].tag.startTime, 1772344800); // the fraction is ignored
  EXPECT_EQ(entries[1].tag.endTime, 0);            // a date without time
  EXPECT_EQ(entries[1].genreDescription, "");
  EXPECT_EQ(entries[1].tag.iFlags, 4u);
  // The mismatch is only logged: 2 programmes are far below the limit of 1000, so the limit did
  // not cut the answer.
  EXPECT_TRUE(host.LogContains("The EPG answer for 2 channels from channel " +
                               std::to_string(secondUid) +
                               " claims 900 programmes and holds 2, short of its limit of 1000"));
}

// An answer counts as cut when it is as long as its limit and claims more. Here 1000 of 2000
// arrive, so the batch of two channels is split into two requests of one channel each: 1 + 2 = 3
// requests.
TEST_F(GuideTest, OnlyAnAnswerCutByItsLimitIsAskedForAgainInHalves)
{
  // The first batch (both channels) asks for 1,000 programmes; the server had more.
  std::vector<Json::Value> items;
  for (int i = 0; i < 1000; ++i)
    items.push_back(Item("p" + std::to_string(i), CHANNEL_ID, "Filler"));
  Json::Value cut = Answer(items);
  cut["TotalRecordCount"] = 2000;
  // Served once only, so that the two halves reach the scenario's real guide.
  Fault("POST", "/LiveTv/Programs", BodyFault(cut), 1);
  std::vector<testhost::EpgEntry> entries;
  ASSERT_EQ(Guide(channelUid, entries), PVR_ERROR_NO_ERROR);
  // The 1000 fillers of the cut answer are thrown away, not merged with those of the halves.
  EXPECT_EQ(entries.size(), 3u); // the server's whole guide of the channel
  auto requests = Received("POST", "/LiveTv/Programs");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(ParseJson(requests[0]["body"].asString())["Limit"].asInt(), 1000);
  EXPECT_EQ(ParseJson(requests[1]["body"].asString())["ChannelIds"].size(), 1u);
  // The limit is halved along with the channels: 1000 for two, 500 for one.
  EXPECT_EQ(ParseJson(requests[1]["body"].asString())["Limit"].asInt(), 500);

  // An answer that claims more than it holds, short of its limit, is taken as it is: split, its
  // halves would claim the same, down to one request a channel.
  server->ClearRequests();
  Fault("POST", "/LiveTv/Programs",
        BodyFault(ParseJson(R"({"Items": [], "TotalRecordCount": 1})")));
  EXPECT_EQ(Guide(channelUid, entries, WINDOW_START + 60, WINDOW_START + 86460),
            PVR_ERROR_NO_ERROR);
  // An empty Items list is a valid guide with nothing on, hence success; an answer without Items
  // is an error.
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(Received("POST", "/LiveTv/Programs").size(), 1u);
}

// Covers an unknown channel, a failed request and an answer without Items. A failure is remembered
// for the whole batch, so its other channels do not each repeat the request.
TEST_F(GuideTest, AFailedBatchAnswersEachOfItsChannelsWithAnError)
{
  std::vector<testhost::EpgEntry> entries;
  // Relies on secondUid not being channelUid + 1. An unknown uid is turned down before a request
  // is sent.
  EXPECT_EQ(Guide(channelUid + 1, entries), PVR_ERROR_INVALID_PARAMETERS);
  EXPECT_TRUE(host.LogContains("No Jellyfin ID for channel UID " + std::to_string(channelUid + 1)));
  EXPECT_TRUE(Received("POST", "/LiveTv/Programs").empty());

  // An error, not an empty guide: Kodi keeps the guide it has.
  Fault("POST", "/LiveTv/Programs", StatusFault(500), 1);
  EXPECT_EQ(Guide(channelUid, entries), PVR_ERROR_SERVER_ERROR);
  EXPECT_TRUE(entries.empty());
  // The fault was good for one request, so a new one would have succeeded; the error shows that
  // the batch's failure was kept.
  EXPECT_EQ(Guide(secondUid, entries), PVR_ERROR_SERVER_ERROR);
  EXPECT_EQ(Received("POST", "/LiveTv/Programs").size(), 1u);
  EXPECT_TRUE(host.LogContains("No EPG data for 2 channels"));

  // The next round asks again.
  EXPECT_EQ(Guide(channelUid, entries, WINDOW_START + 60, WINDOW_START + 86460),
            PVR_ERROR_NO_ERROR);
  EXPECT_EQ(entries.size(), 3u);

  Fault("POST", "/LiveTv/Programs", BodyFault(ParseJson(R"({"Nothing": []})")), 1);
  // The window has to move on once more: the round before also fetched this channel, and that
  // guide would be served without reaching the fault.
  EXPECT_EQ(Guide(secondUid, entries, WINDOW_START + 120, WINDOW_START + 86520),
            PVR_ERROR_SERVER_ERROR);
}

// A guide fetched earlier is not reused when it is too old, when the window differs or when the
// channel has already received it. The three steps check these in turn, each with a new title on
// the second channel's only programme.
TEST_F(GuideTest, AChangeOnTheServerReachesKodiInTheNextRound)
{
  std::vector<testhost::EpgEntry> entries;
  ASSERT_EQ(Guide(channelUid, entries), PVR_ERROR_NO_ERROR);
  Json::Value change;
  change["title"] = "Renamed";
  server->Control("PATCH", "/programmes/f1000000000000000000000000000005", change);

  // The second channel's guide was fetched before the change, but is too old by now.
  clock->Advance(std::chrono::minutes(11));
  ASSERT_EQ(Guide(secondUid, entries), PVR_ERROR_NO_ERROR);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].title, "Renamed");

  change["title"] = "Renamed again";
  server->Control("PATCH", "/programmes/f1000000000000000000000000000005", change);
  ASSERT_EQ(Guide(secondUid, entries, WINDOW_START + 60, WINDOW_START + 86460), PVR_ERROR_NO_ERROR);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].title, "Renamed again");

  // A channel asked for again in the same window is asked for again too.
  change["title"] = "Third title";
  server->Control("PATCH", "/programmes/f1000000000000000000000000000005", change);
  ASSERT_EQ(Guide(secondUid, entries, WINDOW_START + 60, WINDOW_START + 86460), PVR_ERROR_NO_ERROR);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].title, "Third title");
}

TEST(GuideTimes, FormatAndParse)
{
  EXPECT_EQ(FormatIso8601(1709317800), "2024-03-01T18:30:00Z");
  // Text that cannot be read gives 0, the same as the epoch itself, so callers cannot tell the two
  // apart. Fractions are cut off, not rounded: 12.88 seconds count as 12. Years far out of range
  // are refused, while year 1 gives a negative time.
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

TEST_F(GuideTest, ProgrammeIdsAreKeptPerChannel)
{
  // "pab" and "pbA" share one broadcast uid; each channel finds its own programme.
  ASSERT_EQ(GenerateUid("pab"), GenerateUid("pbA"));
  Fault("POST", "/LiveTv/Programs",
        BodyFault(Answer({Item("pab", CHANNEL_ID, "One"), Item("pbA", CHANNEL_TWO, "Two")})), 1);
  std::vector<testhost::EpgEntry> entries;
  ASSERT_EQ(Guide(channelUid, entries), PVR_ERROR_NO_ERROR);
  ASSERT_EQ(Guide(secondUid, entries), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(loader->GetJellyfinProgramId(channelUid, GenerateUid("pab")), "pab");
  EXPECT_EQ(loader->GetJellyfinProgramId(secondUid, GenerateUid("pab")), "pbA");
  // A rule for any channel cannot tell which of the two was meant.
  EXPECT_EQ(loader->GetJellyfinProgramId(PVR_TIMER_ANY_CHANNEL, GenerateUid("pab")), "");

  // A channel's new guide replaces its old entries.
  Fault("POST", "/LiveTv/Programs", BodyFault(Answer({Item("pnew", CHANNEL_ID, "New")})), 1);
  ASSERT_EQ(Guide(channelUid, entries, WINDOW_START + 60, WINDOW_START + 86460),
            PVR_ERROR_NO_ERROR);
  // The new guide holds only "pnew", so the old programme is no longer found although its uid is
  // still in use on the other channel.
  EXPECT_EQ(loader->GetJellyfinProgramId(channelUid, GenerateUid("pab")), "");
  EXPECT_EQ(loader->GetJellyfinProgramId(channelUid, GenerateUid("pnew")), "pnew");
  // The latest answer held nothing for the second channel and its guide was not asked for again,
  // so its entry stays.
  EXPECT_EQ(loader->GetJellyfinProgramId(secondUid, GenerateUid("pbA")), "pbA");
  // With the first channel's "pab" gone, only one programme has this uid, so the search over any
  // channel is no longer ambiguous.
  EXPECT_EQ(loader->GetJellyfinProgramId(PVR_TIMER_ANY_CHANNEL, GenerateUid("pab")), "pbA");
}

// With room for two ids, "a" and "b" fill the map. The second channel's "c" finds it full, so
// everything is cleared before "c" goes in. Lookups for the first channel then fail until its
// guide is loaded again.
TEST_F(GuideTest, TheProgrammeMapIsEmptiedWhenFull)
{
  orvane::livetv::GuideLimits limits;
  limits.programIds = 2;
  // Limits are given at construction, so the fixture's loader cannot be used. The new one has to
  // load the channels itself, and the fixture's uids fit it because a channel gets the same uid
  // from either loader.
  auto small = std::make_unique<ChannelLoader>(std::make_shared<JellyfinClient>(settings), settings,
                                               clock, limits);
  orvane::channels::Channels channels(settings);
  orvane::channels::ChannelGroups groups(channels, settings);
  channels.Init();
  groups.Init();
  ASSERT_TRUE(small->LoadChannels(channels, groups));
  Fault("POST", "/LiveTv/Programs",
        BodyFault(Answer(
            {Item("a", CHANNEL_ID, "A"), Item("b", CHANNEL_ID, "B"), Item("c", CHANNEL_TWO, "C")})),
        1);
  kodi::addon::PVREPGTagsResultSet results(kodi.Pvr(), kodi.Handle());
  ASSERT_EQ(small->LoadEpg(channelUid, 0, 1, results), PVR_ERROR_NO_ERROR);
  // Uses the same window as the call before, so that it is served from the one faulted answer; a
  // new request would get the scenario's guide.
  ASSERT_EQ(small->LoadEpg(secondUid, 0, 1, results), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(small->GetJellyfinProgramId(channelUid, GenerateUid("a")), "");
  EXPECT_EQ(small->GetJellyfinProgramId(channelUid, GenerateUid("b")), "");
  EXPECT_EQ(small->GetJellyfinProgramId(secondUid, GenerateUid("c")), "c");
  EXPECT_TRUE(host.LogContains("EPG UID map reached 2 entries, clearing"));
}

// Kodi's guide for many channels, batched and channel by channel, against generated channels.
class GuideRoundTest : public FakeServerTest
{
protected:
  // Has to match the number of channels in the scenario text below, where it is written out again.
  static constexpr int CHANNELS = 40;

  void SetUp() override
  {
    FakeServerTest::SetUp();
    StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
    Json::Value scenario = Scenario();
    // Eight programmes of 45 minutes make six hours. Starting two hours back, they cover the
    // window Round asks for, from one hour ago to three hours ahead.
    scenario["generate"] = ParseJson(R"({"channels": 40, "programmesPerChannel": 8,
                                         "programmeMinutes": 45, "start": "hour-2h"})");
    server->LoadScenario(scenario);
    settings = ReadSettings();
  }

  // Every channel's guide as Kodi asks for it, in channel order, with the requests it took.
  std::vector<testhost::EpgEntry> Round(const orvane::livetv::GuideLimits& limits, size_t& requests)
  {
    // Each round gets its own loader, so nothing fetched in one can serve the other. The system
    // clock is used because the generated programmes are placed around the present.
    ChannelLoader loader(std::make_shared<JellyfinClient>(settings), settings,
                         orvane::utilities::Clock::System(), limits);
    orvane::channels::Channels channels(settings);
    orvane::channels::ChannelGroups groups(channels, settings);
    channels.Init();
    groups.Init();
    EXPECT_TRUE(loader.LoadChannels(channels, groups));
    EXPECT_EQ(channels.GetChannelsAmount(), CHANNELS);
    // Comes after the channels are loaded, so that only requests of the guide round are counted.
    server->ClearRequests();
    // Read once for all channels: if the time moved on between two calls, the window would differ
    // and the batch already fetched could not be used.
    const time_t now = time(nullptr);
    // One instance for the whole round, not cleared in between, so its record collects every
    // channel's entries in the order they were transferred.
    testhost::PvrInstance kodi;
    for (int i = 0; i < channels.GetChannelsAmount(); ++i)
    {
      kodi::addon::PVREPGTagsResultSet results(kodi.Pvr(), kodi.Handle());
      EXPECT_EQ(
          loader.LoadEpg(channels.GetChannelAt(i)->uniqueId, now - 3600, now + 3 * 3600, results),
          PVR_ERROR_NO_ERROR);
    }
    requests = Received("POST", "/LiveTv/Programs").size();
    return kodi.Record().epg;
  }

  std::shared_ptr<orvane::settings::InstanceSettings> settings;
};

TEST_F(GuideRoundTest, BatchesGiveKodiTheSameEntriesAsChannelByChannel)
{
  orvane::livetv::GuideLimits oneByOne;
  // One channel a batch means one request a channel, which gives the 40 requests expected below
  // and the entries to compare with.
  oneByOne.maxBatchChannels = 1;
  orvane::livetv::GuideLimits batched;
  batched.programmesPerBatch = 60; // a dozen channels a batch
  size_t oneByOneRequests = 0;
  size_t batchedRequests = 0;
  const auto expected = Round(oneByOne, oneByOneRequests);
  const auto entries = Round(batched, batchedRequests);

  EXPECT_EQ(oneByOneRequests, static_cast<size_t>(CHANNELS));
  // A dozen channels a batch makes 4 requests for 40 channels. The bound leaves room for two more,
  // as when one batch is cut and asked for again in halves.
  EXPECT_LE(batchedRequests, 6u);
  // Keeps the comparison from passing on two empty or nearly empty lists: at least 40 * 5 = 200
  // entries are needed.
  ASSERT_GE(expected.size(), static_cast<size_t>(CHANNELS) * 5);
  // Has to be fatal, as the loop below uses one index for both lists.
  ASSERT_EQ(entries.size(), expected.size());
  // Collects the compared members in a tuple, which brings its own comparison. A member left out
  // here could differ between the two ways without failing the test.
  const auto fields = [](const testhost::EpgEntry& e)
  {
    return std::make_tuple(e.tag.iUniqueBroadcastId, e.tag.iUniqueChannelId, e.title, e.episodeName,
                           e.plot, e.plotOutline, e.iconPath, e.genreDescription, e.tag.iGenreType,
                           e.tag.startTime, e.tag.endTime, e.tag.iEpisodeNumber,
                           e.tag.iSeriesNumber, e.tag.iYear, e.tag.iFlags);
  };
  for (size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(fields(entries[i]), fields(expected[i])) << "entry " << i;
}

} // namespace
