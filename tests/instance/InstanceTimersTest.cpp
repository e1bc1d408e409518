// SPDX-License-Identifier: GPL-2.0-or-later
// The instance's timer and recording callbacks: what Kodi gets before and after the first
// connection, timer changes on workers with a short answer wait, and the refreshes after them.
#include "Orvane.h"
#include "TestClock.h"
#include "support/RecordingFixture.h"

#include <chrono>
#include <ctime>
#include <thread>

using namespace nivra::test;
using namespace std::chrono_literals;

namespace
{

// Drives the instance's timer and recording callbacks against the fake server, with the clock set
// to TEST_NOW where a test goes through Connect. Connect loads a scenario, establishes the
// connection and clears the recorded requests and triggers, so a test counts only what its own
// calls cause. Timer changes run on workers that may outlast the call, so tests call
// FinishWorkers, which destroys the instance, before they read the final state from pvr, the host
// or the server. After that the instance is null and needs another Connect.
constexpr int STRING_TIMER_CREATION_FAILED = 30834;

class InstanceTimersTest : public RecordingTest
{
protected:
  // An instance connected to the fake server; Kodi's timer calls wait answerWait for a result.
  void Connect(const std::string& sections, std::chrono::milliseconds answerWait = 3000ms)
  {
    // Loaded before the connection is made, since connecting already reads from the server.
    server->LoadScenario(ServerScenario(sections));
    orvane::recordings::TimerTiming timing;
    timing.answerWait = answerWait;
    // Rounds one millisecond apart let a whole refresh loop run within a test.
    timing.refreshRound = 1ms;
    instance = std::make_unique<orvane::Orvane>(kodi::addon::IInstanceInfo(pvr.Struct()), timing,
                                                testhost::TestClock::At(TEST_NOW));
    ASSERT_TRUE(instance->ConnectionEstablished());
    // Connecting sends requests and triggers Kodi's lists itself; without clearing both, these
    // would be added to the counts the tests compare.
    server->ClearRequests();
    pvr.ClearRecord();
  }

  // Connected to a server with one finished recording, which is returned.
  kodi::addon::PVRRecording ConnectWithOneRecording()
  {
    Connect(R"({"recordings": [{"id": "b6000000000000000000000000000001", "name": "The Gale",
                                "minutes": 60}]})");
    kodi::addon::PVRRecording gale;
    gale.SetRecordingId("b6000000000000000000000000000001");
    return gale;
  }

  // A guide timer for a programme on channel One.
  kodi::addon::PVRTimer GuideTimer(const std::string& programId, time_t start, time_t end) const
  {
    return TimerForGuideEntry(programId, ChannelUid(CHANNEL_ONE), start, end);
  }

  // Waits for every worker: the instance goes, as when Kodi stops the add-on (which also ends a
  // refresh loop at its next round).
  void FinishWorkers() { instance.reset(); }

  // Waits (at most ten seconds) until Kodi was told to read the guide this often.
  void WaitForRefreshes(size_t count)
  {
    // Reaching the deadline isn't reported here; the caller's comparison of the counts fails
    // instead.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pvr.Record().epgTriggers.size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
  }

  // Belongs to the derived fixture, so it is destroyed before the base's members, such as the
  // server and Kodi's side, which its workers may still be using.
  std::unique_ptr<orvane::Orvane> instance;
};

TEST_F(InstanceTimersTest, BeforeTheFirstConnectionKodiGetsFixedAnswers)
{
  // Built without a call to ConnectionEstablished, so what follows is answered with no connection
  // made.
  instance = std::make_unique<orvane::Orvane>(kodi::addon::IInstanceInfo(pvr.Struct()));
  const kodi::addon::PVRTimer timer;
  const kodi::addon::PVRRecording recording;
  std::vector<kodi::addon::PVRTimerType> types;
  std::vector<kodi::addon::PVRStreamProperty> properties;
  std::vector<kodi::addon::PVREDLEntry> breaks;
  int amount = -1;
  int position = 0;
  unsigned char buffer[16];

  // Changes are refused as not implemented, whereas the lists and amounts below succeed with
  // nothing.
  EXPECT_EQ(instance->AddTimer(timer), PVR_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(instance->DeleteTimer(timer, false), PVR_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(instance->UpdateTimer(timer), PVR_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(instance->GetTimerTypes(types), PVR_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(instance->GetTimersAmount(amount), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(amount, 0);
  EXPECT_EQ(pvr.GetTimers(), PVR_ERROR_NO_ERROR);
  // Reset, so that the 0 expected next has to be written by GetRecordingsAmount and isn't left
  // over from the timers.
  amount = -1;
  EXPECT_EQ(instance->GetRecordingsAmount(false, amount), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(amount, 0);
  EXPECT_EQ(pvr.GetRecordings(false), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(instance->DeleteRecording(recording), PVR_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(instance->SetRecordingPlayCount(recording, 1), PVR_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(instance->SetRecordingLastPlayedPosition(recording, 1), PVR_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(instance->GetRecordingLastPlayedPosition(recording, position),
            PVR_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(instance->GetRecordingEdl(recording, breaks), PVR_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(instance->GetRecordingStreamProperties(recording, properties),
            PVR_ERROR_NOT_IMPLEMENTED);
  EXPECT_FALSE(instance->OpenRecordedStream(recording));
  // Closing with no stream open has no result to check; the call just has to return.
  instance->CloseRecordedStream();
  EXPECT_EQ(instance->ReadRecordedStream(buffer, sizeof(buffer)), -1);
  EXPECT_EQ(instance->SeekRecordedStream(0, SEEK_SET), -1);
  EXPECT_EQ(instance->LengthRecordedStream(), -1);
  const auto record = pvr.Record();
  EXPECT_TRUE(record.timers.empty());
  EXPECT_TRUE(record.recordings.empty());
  EXPECT_TRUE(Received().empty());
}

TEST_F(InstanceTimersTest, TheConnectionPollsAndKodiReadsBothLists)
{
  server->LoadScenario(ServerScenario(R"({"timers": [{"programme": ")" + FILM + R"("}],
      "recordings": [{"id": "b6000000000000000000000000000001", "name": "The Gale",
                      "minutes": 60}]})"));
  // Connect isn't used here because it would clear the very triggers this test counts.
  instance = std::make_unique<orvane::Orvane>(kodi::addon::IInstanceInfo(pvr.Struct()));
  ASSERT_TRUE(instance->ConnectionEstablished());
  EXPECT_EQ(pvr.Record().timerTriggers, 1);
  EXPECT_EQ(pvr.Record().recordingTriggers, 1);

  ASSERT_EQ(pvr.GetTimers(), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(pvr.Record().timers.size(), 1u);
  ASSERT_EQ(pvr.GetRecordings(false), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(pvr.Record().recordings.size(), 1u);
  int amount = -1;
  EXPECT_EQ(instance->GetRecordingsAmount(false, amount), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(amount, 1);
  // Deleted recordings are not offered.
  ASSERT_EQ(pvr.GetRecordings(true), PVR_ERROR_NO_ERROR);
  EXPECT_TRUE(pvr.Record().recordings.empty());
  // The amount still holds 1 from the call above, so 0 shows that it was written anew.
  EXPECT_EQ(instance->GetRecordingsAmount(true, amount), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(amount, 0);

  // A later connection gives the same manager the new client and reports no change.
  pvr.ClearRecord();
  ASSERT_TRUE(instance->ConnectionEstablished());
  EXPECT_EQ(pvr.Record().timerTriggers, 0);
  EXPECT_EQ(pvr.Record().recordingTriggers, 0);
}

TEST_F(InstanceTimersTest, RecordingChangesTellKodi)
{
  const kodi::addon::PVRRecording gale = ConnectWithOneRecording();
  EXPECT_EQ(instance->SetRecordingPlayCount(gale, 1), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(instance->DeleteRecording(gale), PVR_ERROR_NO_ERROR);
  // One trigger for the two calls above together, not one for each.
  EXPECT_EQ(pvr.Record().recordingTriggers, 1);
  // The second deletion fails, and a failed change must not make Kodi read the list again: the
  // count stays at 1.
  EXPECT_EQ(instance->DeleteRecording(gale), PVR_ERROR_SERVER_ERROR); // gone now
  EXPECT_EQ(pvr.Record().recordingTriggers, 1);

  // An empty timer is rejected, and Kodi isn't told to read its timers.
  EXPECT_EQ(instance->UpdateTimer(kodi::addon::PVRTimer()), PVR_ERROR_REJECTED);
  EXPECT_EQ(pvr.Record().timerTriggers, 0);
}

TEST_F(InstanceTimersTest, ARecordingPlaysWithItsPlaySession)
{
  const kodi::addon::PVRRecording gale = ConnectWithOneRecording();
  std::vector<kodi::addon::PVRStreamProperty> properties;
  ASSERT_EQ(instance->GetRecordingStreamProperties(gale, properties), PVR_ERROR_NO_ERROR);
  std::vector<std::string> names;
  for (const auto& property : properties)
    names.push_back(property.GetName());
  // The order counts too, since the check below takes the last property to be the play session.
  EXPECT_EQ(names,
            (std::vector<std::string>{"streamurl", "isrealtimestream", "pvr.nivra.playsessionid"}));
  EXPECT_FALSE(properties.back().GetValue().empty());
}

TEST_F(InstanceTimersTest, ATimerChangeTheServerRefusesInTimeIsKodisError)
{
  Connect("{}");
  Fault("POST", "/LiveTv/Timers", StatusFault(400));
  // Connect's default wait of 3000 ms leaves the server time to refuse, so the refusal itself
  // becomes the result of the call.
  EXPECT_EQ(instance->AddTimer(GuideTimer(FILM, TEST_NOW + 3 * 3600, TEST_NOW + 5 * 3600)),
            PVR_ERROR_SERVER_ERROR);
  // Ends the workers first, so a notification or trigger that came late would be seen by the
  // checks below.
  FinishWorkers();
  EXPECT_TRUE(Shown().empty()); // Kodi shows its own error
  EXPECT_EQ(pvr.Record().timerTriggers, 0);
}

TEST_F(InstanceTimersTest, ASlowTimerChangeAnswersAtOnceAndFinishesInTheBackground)
{
  struct Case
  {
    const char* name;
    Json::Value fault;
    // Also marks the outcome: an empty list stands for a success, and the trigger counts at the
    // end of the loop depend on it.
    std::vector<std::string> shown;
    size_t timersOnServer;
  };
  Json::Value slowSuccess;
  slowSuccess["kind"] = "delay";
  // Well past the 100 ms the call waits in this test: AddTimer returns after about 100 ms, and the
  // server answers some 500 ms later.
  slowSuccess["delayMs"] = 600;
  Json::Value slowFailure = StatusFault(400);
  slowFailure["delayMs"] = 600;
  const Case cases[] = {
      {"slow success", slowSuccess, {}, 1},
      {"slow failure",
       slowFailure,
       {"error: " + kodi::addon::GetLocalizedString(STRING_TIMER_CREATION_FAILED)},
       0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Connect("{}", 100ms);
    // The host is shared by both cases, so notifications of an earlier one must not count for the
    // next.
    host.ClearNotifications();
    Fault("POST", "/LiveTv/Timers", c.fault, 1);
    const kodi::addon::PVRTimer timer = GuideTimer(FILM, TEST_NOW + 3 * 3600, TEST_NOW + 5 * 3600);
    // Kodi hears "no error" before the server has answered.
    EXPECT_EQ(instance->AddTimer(timer), PVR_ERROR_NO_ERROR);
    // A refresh reads the recordings from the server, so no such request means that none has begun
    // yet.
    EXPECT_TRUE(Received("GET", "/LiveTv/Recordings").empty());
    // Waits for the worker, whose answer is still on its way; without this the checks would run
    // before the timer was created or refused.
    FinishWorkers();
    EXPECT_EQ(Shown(), c.shown);
    EXPECT_EQ(OnServer("timers").size(), c.timersOnServer);
    // A late success still refreshes Kodi's lists and the channel's guide.
    const auto record = pvr.Record();
    EXPECT_EQ(record.timerTriggers, c.shown.empty() ? 1 : 0);
    EXPECT_EQ(record.epgTriggers.size(), c.shown.empty() ? 1u : 0u);
  }
}

TEST_F(InstanceTimersTest, ATimerForAProgrammeOnAirRefreshesUntilItsRecordingIsListed)
{
  const int one = ChannelUid(CHANNEL_ONE);
  struct Case
  {
    const char* name;
    // A reference is enough here: the programme ids it is bound to outlive the table.
    const std::string& programme;
    time_t start, end;
    bool dvrRecordsAtOnce;
    // How often Kodi is told to read its lists. A programme on air is refreshed again until its
    // recording is listed, or until the sixth time if it never is; one that starts later gets a
    // single refresh.
    size_t refreshes;
  };
  const Case cases[] = {
      {"on air, recording never listed", NEWS, TEST_NOW - 1800, TEST_NOW + 1800, false, 6},
      {"on air, recording listed at once", NEWS, TEST_NOW - 1800, TEST_NOW + 1800, true, 1},
      {"later today", FILM, TEST_NOW + 3 * 3600, TEST_NOW + 5 * 3600, false, 1},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Connect("{}");
    if (c.dvrRecordsAtOnce)
    {
      // The server's clock at the test's time: the timer starts its recording when created.
      Json::Value clock;
      clock["simulateDvr"] = true;
      // The offset moves the server's clock from the real time to TEST_NOW: if the real time were
      // 1000 seconds past TEST_NOW, it would be -1000.
      clock["clockOffsetSeconds"] = static_cast<Json::Int64>(TEST_NOW - std::time(nullptr));
      server->Control("PATCH", "/server", clock);
    }
    ASSERT_EQ(instance->AddTimer(GuideTimer(c.programme, c.start, c.end)), PVR_ERROR_NO_ERROR);
    // Returns as soon as the expected number is reached, so by itself it can't show a refresh too
    // many; the pause below is for that.
    WaitForRefreshes(c.refreshes);
    // Time for a loop that wrongly went on to show itself before the instance goes.
    std::this_thread::sleep_for(300ms);
    FinishWorkers();
    const auto record = pvr.Record();
    // The expected list is the uid of channel One repeated, for example six times, so a refresh of
    // another channel's guide fails as well.
    EXPECT_EQ(record.epgTriggers, std::vector<unsigned int>(c.refreshes, one));
    EXPECT_EQ(record.timerTriggers, static_cast<int>(c.refreshes));
    EXPECT_EQ(record.recordingTriggers, static_cast<int>(c.refreshes));
    // Each refresh asks the server for its recordings once, so the requests match the triggers.
    EXPECT_EQ(Received("GET", "/LiveTv/Recordings").size(), c.refreshes);
  }
}

TEST_F(InstanceTimersTest, DeletingATimerRefreshesKodi)
{
  Connect(R"({"timers": [{"programme": ")" + FILM + R"("}]})");
  pvr.GetTimers();
  ASSERT_EQ(pvr.Record().timers.size(), 1u);
  // The timer is passed back just as Kodi received it, with the ids the instance gave it.
  const kodi::addon::PVRTimer film = ToTimer(pvr.Record().timers[0]);
  // Drops what was recorded so far, so the triggers counted below are those of the deletion.
  pvr.ClearRecord();
  EXPECT_EQ(instance->DeleteTimer(film, true), PVR_ERROR_NO_ERROR);
  // The refresh may still be running when DeleteTimer returns, so the counts are read after the
  // workers have ended.
  FinishWorkers();
  EXPECT_EQ(OnServer("timers").size(), 0u);
  EXPECT_EQ(pvr.Record().timerTriggers, 1);
  EXPECT_EQ(pvr.Record().epgTriggers.size(), 1u);
}

} // namespace
