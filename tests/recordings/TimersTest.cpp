// SPDX-License-Identifier: GPL-2.0-or-later
// Timer types, timers and series timers read from the server, and creating and deleting them.
#include "support/RecordingFixture.h"

using namespace nivra::test;

namespace
{

// The timer types appear here by number: 1 is set from a guide entry, 2 is an episode that a
// series rule brought about, 3 is the series rule and 4 is a manual time window. Tests either
// replace the server's next answer, to check how it is read, or let the fake server keep what
// AddTimer sends and load it back. The manager's lists change at a load, so a test that adds or
// deletes must load before it looks at them.
class TimersTest : public RecordingTest
{
protected:
  // Answers the next timer list with these items (a JSON array).
  static void AnswerTimers(const std::string& path, const std::string& items)
  {
    Json::Value body;
    body["Items"] = ParseJson(items);
    // The fault is used up by one request; the load after it gets the server's real list again.
    Fault("GET", path, BodyFault(body), 1);
  }

  // A guide timer for a programme the loader has shown in the guide.
  kodi::addon::PVRTimer GuideTimer(unsigned int type, const std::string& programId, int channelUid,
                                   time_t start)
  {
    kodi::addon::PVRTimer timer;
    timer.SetTimerType(type);
    // Kodi hands over a number and not the programme's id. The manager has to find the id again
    // through the loader, or by channel and start if the loader does not know the number, which is
    // why both are set here too.
    timer.SetEPGUid(Uid(programId));
    timer.SetClientChannelUid(channelUid);
    timer.SetStartTime(start);
    timer.SetTitle("From the guide");
    return timer;
  }

  // Shows the channel's guide to the loader, as Kodi does before a timer is set from it.
  void ShowGuide(int channelUid)
  {
    pvr.ClearRecord();
    kodi::addon::PVREPGTagsResultSet results(pvr.Pvr(), pvr.Handle());
    // One day to each side of TEST_NOW covers the test programmes. A failing ASSERT returns from
    // this helper only, so the calling test goes on and fails at its own checks.
    ASSERT_EQ(loader->LoadEpg(channelUid, TEST_NOW - 86400, TEST_NOW + 86400, results),
              PVR_ERROR_NO_ERROR);
    // Forgets the requests that loading the guide made, so that a test counts those of the timer
    // call alone.
    server->ClearRequests();
  }

  // Gives the first timer of the type, so a test needs to have just one of them for a clear
  // answer. If there is none the result is an empty timer, and the caller's comparisons fail
  // instead of the program.
  kodi::addon::PVRTimer TimerOfType(unsigned int type)
  {
    for (const PVR_TIMER& timer : Timers())
      if (timer.iTimerType == type)
        return ToTimer(timer);
    return kodi::addon::PVRTimer();
  }

  // The last body the server received for method and path, parsed.
  static Json::Value LastBody(const std::string& method, const std::string& path)
  {
    const auto requests = Received(method, path);
    // A null value reads as empty text, 0 or false, so a request that was not sent shows up as
    // failed expectations on the members and not as a crash.
    if (requests.empty())
      return Json::Value();
    return ParseJson(requests.back()["body"].asString());
  }
};

TEST_F(TimersTest, TypesAreOfferedInKodisOrderWithTheirAttributesAndTexts)
{
  Start();
  std::vector<kodi::addon::PVRTimerType> types;
  ASSERT_EQ(manager->GetTimerTypes(types), PVR_ERROR_NO_ERROR);
  ASSERT_EQ(types.size(), 4u);
  const unsigned int ids[] = {4, 1, 2, 3};
  // The whole mask is compared, so a flag that is added or lost for a type fails here even if no
  // other test uses it.
  const uint64_t attributes[] = {0x30020061, 0x30220060, 0x0402006C, 0x01800822};
  for (size_t i = 0; i < 4; ++i)
  {
    EXPECT_EQ(types[i].GetId(), ids[i]);
    EXPECT_EQ(types[i].GetAttributes(), attributes[i]);
    // The texts follow the position in the list and not the type's id: type 4 comes first and has
    // 30860, type 3 comes last and has 30863. Reordering the types without the texts would
    // mislabel them.
    EXPECT_EQ(types[i].GetDescription(), kodi::addon::GetLocalizedString(30860 + i));
    // Two missing texts would be equal in the check above, so this one rules that out.
    EXPECT_FALSE(types[i].GetDescription().empty());
    EXPECT_EQ(types[i].GetPrioritiesDefault(), -1);
  }
  EXPECT_EQ(
      host.CountLogLines(ADDON_LOG_INFO, "pvr.nivra - GetTimerTypes - Registered 4 timer types"),
      1u);
}

TEST_F(TimersTest, TimerRecordsFromTheServersAnswer)
{
  Start();
  // The four items differ in what they leave out, and that decides the type: a programme gives
  // type 1, a series timer id type 2, and neither of them type 4.
  AnswerTimers("/LiveTv/Timers", R"([
    {"Id": "71000000000000000000000000000001", "ChannelId": ")" +
                                     CHANNEL_ONE + R"(",
     "ChannelName": "One", "ProgramId": ")" +
                                     NEWS + R"(", "Name": "Evening News",
     "Overview": "Headlines", "StartDate": "2030-03-04T17:30:00.0000000Z",
     "EndDate": "2030-03-04T18:30:00.0000000Z", "PrePaddingSeconds": 90,
     "PostPaddingSeconds": 300, "Status": "New"},
    {"Id": "71000000000000000000000000000002", "SeriesTimerId": "72000000000000000000000000000001",
     "ChannelId": ")" + CHANNEL_TWO + R"(", "ChannelName": "Two",
     "Name": "Episode of a series"},
    {"Id": "71000000000000000000000000000003", "Name": "Manual: no programme, any channel"},
    {"Id": "71000000000000000000000000000004", "Name": "Padding as text",
     "PrePaddingSeconds": "90", "PostPaddingSeconds": 59.5}
  ])");
  ASSERT_EQ(manager->LoadTimers(), PVR_ERROR_NO_ERROR);
  const auto timers = Timers();
  ASSERT_EQ(timers.size(), 4u);

  const PVR_TIMER& guide = timers[0];
  EXPECT_EQ(guide.iClientIndex, Uid("71000000000000000000000000000001"));
  EXPECT_EQ(guide.iTimerType, 1u);
  EXPECT_EQ(guide.state, PVR_TIMER_STATE_SCHEDULED);
  EXPECT_STREQ(guide.strTitle, "Evening News");
  EXPECT_STREQ(guide.strSummary, "Headlines");
  EXPECT_EQ(guide.iClientChannelUid, ChannelUid(CHANNEL_ONE));
  // 17:30, half an hour before TEST_NOW, which is 18:00 on the same day. The server's seven
  // decimals do not disturb the parsing.
  EXPECT_EQ(guide.startTime, TEST_NOW - 1800);
  EXPECT_EQ(guide.endTime, TEST_NOW + 1800);
  EXPECT_EQ(guide.iMarginStart, 1u); // 90 s, truncated to whole minutes
  EXPECT_EQ(guide.iMarginEnd, 5u);
  EXPECT_EQ(guide.iEpgUid, Uid(NEWS));

  // The series link wins over a missing programme.
  EXPECT_EQ(timers[1].iTimerType, 2u);
  EXPECT_EQ(timers[1].iParentClientIndex, Uid("72000000000000000000000000000001"));
  EXPECT_EQ(timers[1].iClientChannelUid, ChannelUid(CHANNEL_TWO));

  EXPECT_EQ(timers[2].iTimerType, 4u);
  // A timer without a ChannelId is shown for any channel, not with an invalid uid.
  EXPECT_EQ(timers[2].iClientChannelUid, PVR_TIMER_ANY_CHANNEL);
  EXPECT_EQ(timers[2].iEpgUid, 0u);

  // The text "90" would be one minute if it were converted, so the 0 shows that padding given as
  // text counts as none. The fraction 59.5 is below a minute either way.
  EXPECT_EQ(timers[3].iMarginStart, 0u);
  EXPECT_EQ(timers[3].iMarginEnd, 0u);
}

TEST_F(TimersTest, StatusToKodiState)
{
  // The first member is the status as JSON text, with its quotes, and an empty one leaves the
  // member out. The match is exact: "inprogress" in small letters and the unknown "Recording" both
  // give NEW, while a missing status gives SCHEDULED.
  const std::vector<std::pair<std::string, PVR_TIMER_STATE>> cases = {
      {R"("New")", PVR_TIMER_STATE_SCHEDULED},
      {R"("Scheduled")", PVR_TIMER_STATE_SCHEDULED},
      {R"("InProgress")", PVR_TIMER_STATE_RECORDING},
      {R"("Completed")", PVR_TIMER_STATE_COMPLETED},
      {R"("Cancelled")", PVR_TIMER_STATE_CANCELLED},
      {R"("Canceled")", PVR_TIMER_STATE_CANCELLED},
      {R"("ConflictedOk")", PVR_TIMER_STATE_CONFLICT_OK},
      {R"("ConflictedNotOk")", PVR_TIMER_STATE_CONFLICT_NOK},
      {R"("Error")", PVR_TIMER_STATE_ERROR},
      {R"("Recording")", PVR_TIMER_STATE_NEW},
      {R"("inprogress")", PVR_TIMER_STATE_NEW},
      {"", PVR_TIMER_STATE_SCHEDULED}, // no status: new
  };
  Start();
  std::string items = "[";
  for (size_t i = 0; i < cases.size(); ++i)
  {
    // For the first case this builds {"Id": "t0", "Name": "case 0", "Status": "New"}; the comma
    // goes before each item but the first.
    items += (i ? "," : "") + std::string(R"({"Id": "t)") + std::to_string(i) +
             R"(", "Name": "case )" + std::to_string(i) + "\"";
    if (!cases[i].first.empty())
      items += R"(, "Status": )" + cases[i].first;
    items += "}";
  }
  AnswerTimers("/LiveTv/Timers", items + "]");
  ASSERT_EQ(manager->LoadTimers(), PVR_ERROR_NO_ERROR);
  const auto timers = Timers();
  // Stops here if an item was dropped, since the loop below indexes both lists together and relies
  // on the timers keeping the server's order.
  ASSERT_EQ(timers.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(timers[i].state, cases[i].second) << "status " << cases[i].first;
}

TEST_F(TimersTest, SeriesTimerRecordsFromTheServersAnswer)
{
  Start();
  // The rules cover the awkward inputs: a day name that does not exist, an empty list of days, no
  // days at all, an empty channel id, and a channel id next to RecordAnyChannel.
  AnswerTimers("/LiveTv/SeriesTimers", R"([
    {"Id": "72000000000000000000000000000001", "Name": "Harbour Lights",
     "ChannelId": ")" + CHANNEL_TWO + R"(", "ChannelName": "Two", "RecordNewOnly": true,
     "Days": ["Monday", "Holiday"], "PrePaddingSeconds": 120, "PostPaddingSeconds": 600},
    {"Id": "72000000000000000000000000000002", "Name": "Every day", "ChannelId": "",
     "Days": [], "RecordNewOnly": false},
    {"Id": "72000000000000000000000000000003", "Name": "No days member"},
    {"Id": "72000000000000000000000000000004", "Name": "Any channel", "RecordAnyChannel": true,
     "ChannelId": ")" + CHANNEL_TWO + R"(", "Days": ["Sunday", "Saturday"]}
  ])");
  ASSERT_EQ(manager->LoadSeriesTimers(), PVR_ERROR_NO_ERROR);
  const auto timers = Timers();
  ASSERT_EQ(timers.size(), 4u);
  EXPECT_EQ(timers[0].iClientIndex, Uid("72000000000000000000000000000001"));
  EXPECT_EQ(timers[0].iTimerType, 3u);
  EXPECT_EQ(timers[0].state, PVR_TIMER_STATE_SCHEDULED);
  EXPECT_EQ(timers[0].iClientChannelUid, ChannelUid(CHANNEL_TWO));
  // Follows RecordNewOnly: true gives 1 here, and false gives 0 for the second rule.
  EXPECT_EQ(timers[0].iPreventDuplicateEpisodes, 1u);
  // The server records a rule every day its series airs, whatever its days say.
  EXPECT_EQ(timers[0].iWeekdays, 127u);
  EXPECT_EQ(timers[0].iMarginStart, 2u);
  EXPECT_EQ(timers[0].iMarginEnd, 10u);
  EXPECT_EQ(timers[1].iClientChannelUid, PVR_TIMER_ANY_CHANNEL);
  EXPECT_EQ(timers[1].iPreventDuplicateEpisodes, 0u);
  // 127 is seven bits set, one for each weekday. An empty list of days must not become 0, which
  // would be a rule for no day.
  EXPECT_EQ(timers[1].iWeekdays, 127u);
  EXPECT_EQ(timers[2].iWeekdays, 127u);
  EXPECT_EQ(timers[2].iClientChannelUid, PVR_TIMER_ANY_CHANNEL);
  EXPECT_EQ(timers[3].iWeekdays, 127u);
  // This rule does name channel Two, but RecordAnyChannel wins over it.
  EXPECT_EQ(timers[3].iClientChannelUid, PVR_TIMER_ANY_CHANNEL);
}

TEST_F(TimersTest, AFailedLoadKeepsThePreviousLists)
{
  // One single timer and one series rule. The server makes a timer for the episode from the rule,
  // which is how the two entries become three in the manager.
  Start(R"({"timers": [{"programme": ")" + FILM + R"("}],
            "seriesTimers": [{"programme": ")" +
        HARBOUR + R"("}]})");
  ASSERT_EQ(manager->LoadTimers(), PVR_ERROR_NO_ERROR);
  ASSERT_EQ(manager->LoadSeriesTimers(), PVR_ERROR_NO_ERROR);
  ASSERT_EQ(manager->GetTimersAmount(), 3); // the film, the episode and the series rule

  // The two loads fail in different ways, by status and by an object without "Items". Only the
  // second is logged as a JSON parse error, hence the single one counted below.
  Fault("GET", "/LiveTv/Timers", StatusFault(500), 1);
  Fault("GET", "/LiveTv/SeriesTimers", BodyFault(ParseJson(R"({"Total": 0})")), 1);
  EXPECT_EQ(manager->LoadTimers(), PVR_ERROR_SERVER_ERROR);
  EXPECT_EQ(manager->LoadSeriesTimers(), PVR_ERROR_SERVER_ERROR);
  EXPECT_EQ(manager->GetTimersAmount(), 3);
  // The request layer logged each as the error: an answer without a list is no usable answer.
  EXPECT_EQ(host.CountLogLines(ADDON_LOG_WARNING, "pvr.nivra - LoadTimersInternal - Failed to "
                                                  "load timers, keeping previous data"),
            1u);
  EXPECT_EQ(host.CountLogLines(ADDON_LOG_WARNING,
                               "pvr.nivra - LoadSeriesTimersInternal - Failed to load series "
                               "timers, keeping previous data"),
            1u);
  EXPECT_EQ(host.CountLogLines(ADDON_LOG_ERROR, "pvr.nivra - Send - JSON parse error: "), 1u);

  // An answer of the wrong shape is caught and reported, not thrown into Kodi, and the lists
  // stay.
  Fault("GET", "/LiveTv/Timers", BodyFault(ParseJson(R"({"Items": [{"Id": {"x": 1}}]})")), 1);
  EXPECT_EQ(manager->LoadTimers(), PVR_ERROR_SERVER_ERROR);
  EXPECT_TRUE(host.LogContains("pvr.nivra - LoadTimers - Exception parsing timer data: "));
  EXPECT_EQ(manager->GetTimersAmount(), 3);
}

TEST_F(TimersTest, AGuideTimerIsCreatedFromTheServersDefaults)
{
  Start();
  const int one = ChannelUid(CHANNEL_ONE);
  // With the guide shown the loader can turn the uid back into the programme's id, so the search
  // by channel and time is not needed; the check for no request to /LiveTv/Programs proves it.
  ShowGuide(one);
  kodi::addon::PVRTimer timer = GuideTimer(1, FILM, one, TEST_NOW + 3 * 3600);
  timer.SetMarginStart(2);
  timer.SetMarginEnd(0);

  ASSERT_EQ(manager->AddTimer(timer), PVR_ERROR_NO_ERROR);
  const auto defaults = Received("GET", "/LiveTv/Timers/Defaults");
  ASSERT_EQ(defaults.size(), 1u);
  EXPECT_EQ(defaults[0]["query"]["programId"][0].asString(), FILM);
  const Json::Value body = LastBody("POST", "/LiveTv/Timers");
  EXPECT_EQ(body["ServiceName"].asString(), "Emby"); // the defaults object goes back whole
  EXPECT_EQ(body["ProgramId"].asString(), FILM);
  // Kodi counts margins in minutes and the server in seconds: 2 becomes 120. A margin above zero
  // is also marked as required, while the end margin of 0 is sent as 0 and not required.
  EXPECT_EQ(body["PrePaddingSeconds"].asInt(), 120);
  EXPECT_TRUE(body["IsPrePaddingRequired"].asBool());
  EXPECT_EQ(body["PostPaddingSeconds"].asInt(), 0);
  EXPECT_FALSE(body["IsPostPaddingRequired"].asBool());
  EXPECT_TRUE(Received("GET", "/LiveTv/Programs").empty());

  // The server keeps it; the manager lists it after the next load.
  ASSERT_EQ(manager->LoadTimers(), PVR_ERROR_NO_ERROR);
  // Found under the programme's title and not "From the guide", the title that the timer was
  // given: the listed timer is the server's version.
  const kodi::addon::PVRTimer listed = Timer("The Long Crossing");
  EXPECT_EQ(listed.GetEPGUid(), Uid(FILM));
  EXPECT_EQ(listed.GetClientChannelUid(), one);
  EXPECT_EQ(listed.GetMarginStart(), 2u);
}

TEST_F(TimersTest, AGuideEntryTheLoaderForgotIsFoundByChannelAndTime)
{
  Start();
  const int one = ChannelUid(CHANNEL_ONE);
  // The guide was never shown: the loader knows the channel but not the programme.
  ASSERT_EQ(manager->AddTimer(GuideTimer(1, FILM, one, TEST_NOW + 3 * 3600)), PVR_ERROR_NO_ERROR);
  const auto lookups = Received("GET", "/LiveTv/Programs");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0]["query"]["ChannelIds"][0].asString(), CHANNEL_ONE);
  // The search covers one minute from the timer's start, 21:00 to 21:01, and takes one result.
  // That is enough to catch the programme that starts then, without picking up the one after it.
  EXPECT_EQ(lookups[0]["query"]["MinStartDate"][0].asString(), "2030-03-04T21:00:00Z");
  EXPECT_EQ(lookups[0]["query"]["MaxStartDate"][0].asString(), "2030-03-04T21:01:00Z");
  EXPECT_EQ(lookups[0]["query"]["Limit"][0].asString(), "1");
  // The id found by the search goes into the timer, just as one known to the loader would.
  EXPECT_EQ(LastBody("POST", "/LiveTv/Timers")["ProgramId"].asString(), FILM);
  EXPECT_TRUE(host.LogContains("Found program " + FILM + " via channel+time fallback"));
}

TEST_F(TimersTest, CreationFailuresAnswerKodiWithoutPostingATimer)
{
  struct Case
  {
    const char* name;
    unsigned int type;
    time_t start;
    std::function<void()> serverFault;
    PVR_ERROR expected;
    // Null where the case does not check for a log line.
    const char* logged;
  };
  // 21:00, when the film on One starts. All the cases use a programme id that the loader does not
  // know, so with this start the search finds the film and the call gets as far as asking for
  // defaults. Ten minutes later the search finds nothing, and with a start of 0 it is not tried.
  const time_t film = TEST_NOW + 3 * 3600;
  const Case cases[] = {
      {"unknown entry without a start: no fallback", 1, 0, [] {}, PVR_ERROR_INVALID_PARAMETERS,
       "No Jellyfin program ID for EPG UID"},
      {"fallback finds no programme", 1, film + 600, [] {}, PVR_ERROR_INVALID_PARAMETERS,
       "No Jellyfin program ID for EPG UID"},
      {"series rule without a programme", 3, 0, [] {}, PVR_ERROR_INVALID_PARAMETERS,
       "No Jellyfin program ID for series timer EPG UID"},
      {"no defaults", 1, film, [] { Fault("GET", "/LiveTv/Timers/Defaults", StatusFault(500), 1); },
       PVR_ERROR_SERVER_ERROR, "Failed to get timer defaults for program"},
      {"a timer of a series rule is made by the server only", 2, film, [] {},
       PVR_ERROR_INVALID_PARAMETERS, nullptr},
  };
  Start();
  const int one = ChannelUid(CHANNEL_ONE);
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    server->ClearRequests();
    host.ClearLog();
    c.serverFault();
    EXPECT_EQ(
        manager->AddTimer(GuideTimer(c.type, "a1000000000000000000000000000099", one, c.start)),
        c.expected);
    // Holds for each case, whichever step failed: a timer is posted only once the programme and
    // its defaults are known.
    EXPECT_TRUE(Received("POST").empty());
    if (c.logged)
    {
      EXPECT_TRUE(host.LogContains(c.logged));
    }
    if (c.type == 1 && c.start == 0)
    {
      // A start of 0 gives no time to search for, so the manager must refuse before it asks the
      // server.
      EXPECT_TRUE(Received("GET", "/LiveTv/Programs").empty());
    }
  }
}

TEST_F(TimersTest, AServerThatRefusesACreationIsAServerError)
{
  struct Case
  {
    const char* name;
    unsigned int type;
    const char* failingMethod;
    const char* failingPath;
    const char* logged;
  };
  // The ids in the expected log lines are those of FILM and CHANNEL_ONE written out, since the
  // table holds plain C strings. They have to change along with those constants.
  const Case cases[] = {
      {"guide timer refused", 1, "POST", "/LiveTv/Timers",
       "Server rejected timer creation for program a1000000000000000000000000000003"},
      {"series rule refused", 3, "POST", "/LiveTv/SeriesTimers",
       "Server rejected series timer creation for program a1000000000000000000000000000003"},
      {"manual timer refused", 4, "POST", "/LiveTv/Timers",
       "Server rejected manual timer creation on channel c1000000000000000000000000000001"},
      {"manual timer without defaults", 4, "GET", "/LiveTv/Timers/Defaults",
       "pvr.nivra - AddTimerInternal - Failed to get timer defaults"},
  };
  Start();
  const int one = ChannelUid(CHANNEL_ONE);
  ShowGuide(one);
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    host.ClearLog();
    // The fault lasts for one request, so each case needs to use up its own; one left over would
    // hit a later case.
    Fault(c.failingMethod, c.failingPath, StatusFault(400), 1);
    kodi::addon::PVRTimer timer = GuideTimer(c.type, FILM, one, TEST_NOW + 3 * 3600);
    // 21:00 to 23:00. The manual case records a window, so it needs an end as well as a start.
    timer.SetEndTime(TEST_NOW + 5 * 3600);
    EXPECT_EQ(manager->AddTimer(timer), PVR_ERROR_SERVER_ERROR);
    EXPECT_TRUE(host.LogContains(c.logged));
  }
  // Checked on the server itself after all the cases, so a creation that was reported as failed
  // but still went through would be noticed.
  EXPECT_EQ(OnServer("timers").size(), 0u);
  EXPECT_EQ(OnServer("seriestimers").size(), 0u);
}

TEST_F(TimersTest, ASeriesRuleFromAGuideEntry)
{
  Start();
  const int two = ChannelUid(CHANNEL_TWO);
  ShowGuide(two);
  struct Case
  {
    int channelUid;
    unsigned int newOnly;
    bool anyChannel;
  };
  Json::Value serverDefault(Json::arrayValue);
  // jsoncpp compares arrays element by element, so the order from Sunday to Saturday matters as
  // much as the names.
  for (const char* day :
       {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"})
    serverDefault.append(day);
  const Case cases[] = {
      {PVR_TIMER_ANY_CHANNEL, 1, true},
      {two, 0, false},
  };
  for (const Case& c : cases)
  {
    server->ClearRequests();
    // The channel uid may be the any-channel value, because the programme is found from the uid
    // that the loader learned from the guide and not from the channel.
    kodi::addon::PVRTimer timer = GuideTimer(3, HARBOUR, c.channelUid, TEST_NOW + 3600);
    timer.SetPreventDuplicateEpisodes(c.newOnly);
    timer.SetMarginEnd(3);
    ASSERT_EQ(manager->AddTimer(timer), PVR_ERROR_NO_ERROR);
    const Json::Value body = LastBody("POST", "/LiveTv/SeriesTimers");
    EXPECT_EQ(body["ProgramId"].asString(), HARBOUR);
    EXPECT_TRUE(body["RecordAnyTime"].asBool());
    EXPECT_EQ(body["RecordAnyChannel"].asBool(), c.anyChannel);
    // Kodi's setting against duplicate episodes is sent as RecordNewOnly: 1 becomes true and 0
    // becomes false, the reverse of how a rule is read.
    EXPECT_EQ(body["RecordNewOnly"].asBool(), c.newOnly != 0);
    EXPECT_EQ(body["Days"], serverDefault); // the server's own, which it ignores
    EXPECT_EQ(body["PostPaddingSeconds"].asInt(), 180);
    EXPECT_TRUE(body["IsPostPaddingRequired"].asBool());
    // The rule comes back on the channel, or any channel, it was made for.
    ASSERT_EQ(manager->LoadSeriesTimers(), PVR_ERROR_NO_ERROR);
    EXPECT_EQ(TimerOfType(3).GetClientChannelUid(), c.channelUid);
    // The server keeps one rule per series.
    server->Control("DELETE", "/seriestimers/" + OnServer("seriestimers")[0]["id"].asString());
  }
}

TEST_F(TimersTest, AManualTimerForATimeWindowOnAChannel)
{
  struct Case
  {
    const char* name;
    time_t start;
    time_t end;
    const char* title;
    const char* expectedStart;
    const char* expectedEnd;
    const char* expectedName;
  };
  // Small values count as seconds into the current day: 3600 is 01:00 and 7200 is 02:00. It is
  // 18:00 by then, but the window stays on today and is not moved to tomorrow. Without times it
  // runs from now, 18:00, to 20:00, and an empty title is replaced by "New timer".
  const Case cases[] = {
      {"times of day, today", 3600, 7200, "Night shift", "2030-03-04T01:00:00Z",
       "2030-03-04T02:00:00Z", "Night shift"},
      {"no times: now for two hours", 0, 0, "", "2030-03-04T18:00:00Z", "2030-03-04T20:00:00Z",
       "New timer"},
      {"absolute times", TEST_NOW + 86400, TEST_NOW + 86400 + 1800, "Tomorrow",
       "2030-03-05T18:00:00Z", "2030-03-05T18:30:00Z", "Tomorrow"},
  };
  Start();
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    server->ClearRequests();
    kodi::addon::PVRTimer timer;
    timer.SetTimerType(4);
    timer.SetClientChannelUid(ChannelUid(CHANNEL_TWO));
    timer.SetStartTime(c.start);
    timer.SetEndTime(c.end);
    timer.SetTitle(c.title);
    timer.SetMarginStart(1);
    ASSERT_EQ(manager->AddTimer(timer), PVR_ERROR_NO_ERROR);
    const auto defaults = Received("GET", "/LiveTv/Timers/Defaults");
    ASSERT_EQ(defaults.size(), 1u);
    // There is no programme to ask for, so the general defaults are requested.
    EXPECT_FALSE(defaults[0]["query"].isMember("programId"));
    const Json::Value body = LastBody("POST", "/LiveTv/Timers");
    EXPECT_EQ(body["ChannelId"].asString(), CHANNEL_TWO);
    EXPECT_EQ(body["StartDate"].asString(), c.expectedStart);
    EXPECT_EQ(body["EndDate"].asString(), c.expectedEnd);
    EXPECT_EQ(body["Name"].asString(), c.expectedName);
    // Exactly the one minute of margin. None of these windows starts close to a programme on Two,
    // so no extra padding is added, unlike in the test after this one.
    EXPECT_EQ(body["PrePaddingSeconds"].asInt(), 60);
  }
  // The server made a timer of each, and they come back as manual timers: the server marks
  // none as manual, but they record no programme of the guide.
  EXPECT_EQ(OnServer("timers").size(), 3u);
  ASSERT_EQ(manager->LoadTimers(), PVR_ERROR_NO_ERROR);
  for (const PVR_TIMER& loaded : Timers())
  {
    EXPECT_EQ(loaded.iTimerType, 4u) << loaded.strTitle;
    EXPECT_EQ(loaded.iEpgUid, 0u) << loaded.strTitle;
  }

  kodi::addon::PVRTimer unknownChannel;
  unknownChannel.SetTimerType(4);
  // A uid that belongs to no channel. It has to be turned down before the request for defaults, so
  // the server receives nothing at all.
  unknownChannel.SetClientChannelUid(12345);
  server->ClearRequests();
  EXPECT_EQ(manager->AddTimer(unknownChannel), PVR_ERROR_INVALID_PARAMETERS);
  EXPECT_TRUE(Received().empty());
  EXPECT_TRUE(host.LogContains("No Jellyfin channel ID for channel UID 12345"));
}

// The server takes the name, start and end of a programme that starts within 3 minutes of a
// manual timer: the add-on's paddings make up for it, and Kodi shows what the user chose.
TEST_F(TimersTest, AManualRecordingRecordsAtLeastTheWindowTheUserChose)
{
  struct Case
  {
    const char* name;
    time_t start;
    time_t end;
    time_t serverStart; // what the server keeps
    time_t serverEnd;
  };
  const time_t harbourStart = TEST_NOW + 3600; // on channel Two from 19:00 to 20:00
  const time_t harbourEnd = TEST_NOW + 7200;
  // In the first case the user wants 18:58 to 22:00 and the server keeps 19:00 to 20:00. With
  // margins of 2 and 5 minutes the paddings must be at least 120 + 120 = 240 s before and 7200 +
  // 300 = 7500 s after. In the second, 19:01 to 19:30, the server's hour already reaches past the
  // end at 19:35 that the margin asks for. The third starts ten minutes after the programme, so
  // the server leaves it as it is.
  const Case cases[] = {
      {"a longer window from just before the programme", harbourStart - 120, TEST_NOW + 4 * 3600,
       harbourStart, harbourEnd},
      {"a shorter window from just after it", harbourStart + 60, harbourStart + 1800, harbourStart,
       harbourEnd},
      {"no programme starts near it", harbourStart + 600, TEST_NOW + 4 * 3600, harbourStart + 600,
       TEST_NOW + 4 * 3600},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // A new start for each case, so the single timer expected on the server below is the one this
    // case made.
    Start();
    kodi::addon::PVRTimer timer;
    timer.SetTimerType(4);
    timer.SetClientChannelUid(ChannelUid(CHANNEL_TWO));
    timer.SetStartTime(c.start);
    timer.SetEndTime(c.end);
    timer.SetTitle("My window");
    timer.SetMarginStart(2);
    timer.SetMarginEnd(5);
    ASSERT_EQ(manager->AddTimer(timer), PVR_ERROR_NO_ERROR);

    // What the server will record holds the user's window and margins.
    const Json::Value onServer = OnServer("timers");
    ASSERT_EQ(onServer.size(), 1u);
    const Json::Value& kept = onServer[0];
    EXPECT_EQ(orvane::jellyfin::ParseIso8601(kept["start"].asString()), c.serverStart);
    EXPECT_EQ(orvane::jellyfin::ParseIso8601(kept["end"].asString()), c.serverEnd);
    // An inequality, because recording more than was asked for is acceptable and recording less is
    // not. The 120 and the 300 are the margins of 2 and 5 minutes set above.
    EXPECT_LE(c.serverStart - kept["prePaddingSeconds"].asInt(), c.start - 120);
    EXPECT_GE(c.serverEnd + kept["postPaddingSeconds"].asInt(), c.end + 300);

    // Kodi shows the user's window and margins, also after a restart.
    for (int run = 0; run < 2; ++run)
    {
      manager = std::make_shared<orvane::recordings::RecordingManager>(client, loader, playback,
                                                                       settings, clock);
      // Each round uses a manager that did not create the timer, so the user's window must come
      // from what was stored. The second round shows that the first load left that intact.
      ASSERT_EQ(manager->LoadTimers(), PVR_ERROR_NO_ERROR);
      const kodi::addon::PVRTimer shown = TimerOfType(4);
      EXPECT_EQ(shown.GetStartTime(), c.start);
      EXPECT_EQ(shown.GetEndTime(), c.end);
      EXPECT_EQ(shown.GetMarginStart(), 2u);
      EXPECT_EQ(shown.GetMarginEnd(), 5u);
    }
  }
}

TEST_F(TimersTest, DeletingEachTypeRemovesJustThatOnTheServer)
{
  Start(R"({"timers": [{"programme": ")" + FILM + R"("}],
            "seriesTimers": [{"programme": ")" +
        HARBOUR + R"("}]})");
  ASSERT_EQ(manager->PollChanges(), 3);
  // The three timers are copied before anything is deleted. Later calls use these copies, as Kodi
  // would use the entries it was last given.
  const kodi::addon::PVRTimer film = Timer("The Long Crossing");
  const kodi::addon::PVRTimer episode = TimerOfType(2);
  const kodi::addon::PVRTimer rule = TimerOfType(3);
  // TimerOfType gives an empty timer when it finds none, so the types are checked before the
  // deletes rely on them.
  ASSERT_EQ(episode.GetTimerType(), 2u);
  ASSERT_EQ(rule.GetTimerType(), 3u);

  // A timer of a series rule goes alone; the rule stays.
  ASSERT_EQ(manager->DeleteTimer(episode, false), PVR_ERROR_NO_ERROR);
  const auto deletes = Received("DELETE");
  ASSERT_EQ(deletes.size(), 1u);
  // rfind with position 0 is a test for the beginning of the text. The path is checked because an
  // episode and its rule are deleted at different addresses, and the wrong one would take the
  // whole series along.
  EXPECT_EQ(deletes[0]["path"].asString().rfind("/LiveTv/Timers/", 0), 0u);
  EXPECT_EQ(OnServer("seriestimers").size(), 1u);

  ASSERT_EQ(manager->DeleteTimer(film, false), PVR_ERROR_NO_ERROR);
  ASSERT_EQ(manager->DeleteTimer(rule, false), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(Received("DELETE").back()["path"].asString().rfind("/LiveTv/SeriesTimers/", 0), 0u);
  EXPECT_EQ(OnServer("seriestimers").size(), 0u);
  // The film's timer was deleted by its own call and the episode's by the first, so nothing is
  // left over from the rule either.
  EXPECT_EQ(OnServer("timers").size(), 0u);

  // The lists change only at the next load: the film is still known, but the server has none.
  EXPECT_EQ(manager->DeleteTimer(film, false), PVR_ERROR_SERVER_ERROR);
  EXPECT_TRUE(host.LogContains("Failed to delete timer"));
  kodi::addon::PVRTimer unknown;
  unknown.SetTimerType(1);
  // An index that the manager has not listed gives no id to send, so the call ends with invalid
  // parameters and without a request. The film above was still listed, so its delete did go out
  // and came back as a server error.
  unknown.SetClientIndex(42);
  server->ClearRequests();
  EXPECT_EQ(manager->DeleteTimer(unknown, false), PVR_ERROR_INVALID_PARAMETERS);
  EXPECT_TRUE(Received().empty());
  EXPECT_TRUE(host.LogContains("pvr.nivra - DeleteTimer - Timer UID 42 not found"));
}

// The server changes only the paddings of a single timer.
TEST_F(TimersTest, OnlyTheMarginsOfASingleTimerChange)
{
  Start(R"({"timers": [{"programme": ")" + FILM + R"("}]})");
  // A manual timer from 19:00 to 21:00 on Two, which the server completes from the episode that
  // ends at 20:00.
  kodi::addon::PVRTimer manual;
  manual.SetTimerType(4);
  manual.SetClientChannelUid(ChannelUid(CHANNEL_TWO));
  manual.SetStartTime(TEST_NOW + 3600);
  manual.SetEndTime(TEST_NOW + 3 * 3600);
  ASSERT_EQ(manager->AddTimer(manual), PVR_ERROR_NO_ERROR);
  ASSERT_EQ(manager->LoadTimers(), PVR_ERROR_NO_ERROR);

  // One timer of each kind that stands alone: the film from the guide and the manual window. Both
  // go through the same calls because their paddings are worked out differently on the way to the
  // server and back.
  for (const unsigned int type : {1u, 4u})
  {
    kodi::addon::PVRTimer edited = TimerOfType(type);
    edited.SetMarginStart(10);
    edited.SetMarginEnd(15);
    EXPECT_EQ(manager->UpdateTimer(edited), PVR_ERROR_NO_ERROR) << type;
  }
  ASSERT_EQ(manager->LoadTimers(), PVR_ERROR_NO_ERROR);
  for (const unsigned int type : {1u, 4u})
  {
    const kodi::addon::PVRTimer shown = TimerOfType(type);
    EXPECT_EQ(shown.GetMarginStart(), 10u) << type;
    EXPECT_EQ(shown.GetMarginEnd(), 15u) << type;
  }
  // Still 21:00. The padding that bridges the gap after the server's end at 20:00 must not show up
  // in Kodi as a later end or a bigger margin.
  EXPECT_EQ(TimerOfType(4).GetEndTime(), TEST_NOW + 3 * 3600);
  // The manual timer still records to the end the user chose, with the new margin after it.
  std::vector<int> manualPostPaddings;
  for (const Json::Value& kept : OnServer("timers"))
    if (kept["programId"].isNull())
      manualPostPaddings.push_back(kept["postPaddingSeconds"].asInt());
  // The server's end is 20:00 and the user's 21:00, so 3600 s bridge the gap and the new margin of
  // 15 minutes adds 900: 4500 s together. Sending the margin alone would cut the recording off at
  // 20:15.
  EXPECT_EQ(manualPostPaddings, std::vector<int>{15 * 60 + 3600});

  // Anything else is refused with a warning, and nothing reaches the server.
  server->ClearRequests();
  // Each of the three differs in one way from what may change: a start ten minutes later, another
  // title, and an empty timer that matches nothing in the list.
  kodi::addon::PVRTimer moved = TimerOfType(1);
  moved.SetStartTime(moved.GetStartTime() + 600);
  kodi::addon::PVRTimer renamed = TimerOfType(4);
  renamed.SetTitle("Renamed");
  for (const kodi::addon::PVRTimer& refused : {moved, renamed, kodi::addon::PVRTimer()})
    EXPECT_EQ(manager->UpdateTimer(refused), PVR_ERROR_REJECTED);
  // Three refusals and three warnings, which also shows that the successful changes above gave
  // none.
  ASSERT_EQ(Shown().size(), 3u);
  EXPECT_EQ(Shown()[0], "warning: " + kodi::addon::GetLocalizedString(30840));
  EXPECT_TRUE(Received().empty());
}

} // namespace
