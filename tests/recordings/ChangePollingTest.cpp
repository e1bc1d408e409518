// SPDX-License-Identifier: GPL-2.0-or-later
// The change poll: which lists Kodi is told to read again, and the timer state shown while a
// recording starts.
#include "recordings/Fingerprints.h"
#include "support/RecordingFixture.h"

using namespace nivra::test;
using orvane::recordings::Fingerprints;
using orvane::recordings::RecordingManager;

namespace
{

constexpr int TIMERS = RecordingManager::TIMERS_CHANGED;
constexpr int RECORDINGS = RecordingManager::RECORDINGS_CHANGED;

class ChangePollingTest : public RecordingTest
{
protected:
  static constexpr const char* FINISHED_RECORDING =
      R"({"recordings": [{"id": "b3000000000000000000000000000001", "name": "The Gale",
                          "seriesName": "Harbour Lights", "minutes": 60,
                          "dateCreated": "2030-03-01T19:00:00Z"}]})";
};

TEST_F(ChangePollingTest, FirstPollReportsBothListsThenOnlyWhatChanged)
{
  Start();
  EXPECT_EQ(manager->PollChanges(), TIMERS | RECORDINGS); // even with empty lists
  EXPECT_EQ(manager->PollChanges(), 0);
  EXPECT_EQ(Received("GET", "/LiveTv/Timers").size(), 2u);
  EXPECT_EQ(Received("GET", "/LiveTv/SeriesTimers").size(), 2u);
  EXPECT_EQ(Received("GET", "/LiveTv/Recordings").size(), 2u);
}

TEST_F(ChangePollingTest, ChangesMadeElsewhereOnTheServer)
{
  Start(FINISHED_RECORDING);
  ASSERT_EQ(manager->PollChanges(), TIMERS | RECORDINGS);

  // Watched on another device.
  server->Control("POST", "/userdata",
                  ParseJson(R"({"user": "Tester", "item": "b3000000000000000000000000000001",
                                    "played": true})"));
  EXPECT_EQ(manager->PollChanges(), RECORDINGS);
  EXPECT_EQ(Recording("b3000000000000000000000000000001").iPlayCount, 1);

  // A timer set from the server's own guide.
  server->Control("POST", "/timers", ParseJson(R"({"programme": ")" + FILM + R"("})"));
  EXPECT_EQ(manager->PollChanges(), TIMERS);

  // A new timer and a new recording at once.
  server->Control("POST", "/timers", ParseJson(R"({"channel": "2", "name": "Late",
                                                      "start": "2030-03-05T01:00:00Z"})"));
  server->Control("POST", "/recordings", ParseJson(R"({"name": "Old Film", "minutes": 90,
                                    "dateCreated": "2030-02-01T20:00:00Z"})"));
  EXPECT_EQ(manager->PollChanges(), TIMERS | RECORDINGS);
  EXPECT_EQ(manager->PollChanges(), 0);
}

TEST_F(ChangePollingTest, AServerOutageChangesNothing)
{
  Start(FINISHED_RECORDING);
  manager->PollChanges();
  Fault("*", "/LiveTv/*", StatusFault(503));
  EXPECT_EQ(manager->PollChanges(), 0);
  EXPECT_EQ(Recordings().size(), 1u);
  server->ClearFaults();
  EXPECT_EQ(manager->PollChanges(), 0);
}

TEST_F(ChangePollingTest, ATimerShowsAsRecordingOnlyOnceItsRecordingIsListed)
{
  Start(R"({"timers": [
    {"programme": ")" +
        NEWS + R"(", "status": "InProgress"},
    {"channel": "2", "name": "Manual, running", "start": "2030-03-04T17:45:00Z",
     "minutes": 60, "status": "InProgress"}]})");
  manager->PollChanges();
  EXPECT_EQ(Timer("Evening News").GetState(), PVR_TIMER_STATE_SCHEDULED);
  // A recording names its timer, so a timer without a programme is matched the same way.
  EXPECT_EQ(Timer("Manual, running").GetState(), PVR_TIMER_STATE_SCHEDULED);

  server->Control("POST", "/recordings",
                  ParseJson(R"({"programme": ")" + NEWS + R"(", "inProgress": true})"));
  EXPECT_EQ(manager->PollChanges(), TIMERS | RECORDINGS);
  EXPECT_EQ(Timer("Evening News").GetState(), PVR_TIMER_STATE_RECORDING);
  EXPECT_EQ(Timer("Manual, running").GetState(), PVR_TIMER_STATE_SCHEDULED);
}

// Every field Kodi shows counts; the order of a list does not.
TEST(FingerprintsTest, EveryShownFieldCountsAndOrderDoesNot)
{
  EXPECT_EQ(Fingerprints::HashText(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(Fingerprints::HashText("a"), 0xaf63dc4c8601ec8cULL);

  using TimerChange = std::function<void(kodi::addon::PVRTimer&)>;
  const std::vector<TimerChange> timerChanges = {
      [](auto& t) { t.SetClientIndex(2); },
      [](auto& t) { t.SetParentClientIndex(2); },
      [](auto& t) { t.SetTimerType(2); },
      [](auto& t) { t.SetState(PVR_TIMER_STATE_RECORDING); },
      [](auto& t) { t.SetTitle("other"); },
      [](auto& t) { t.SetSummary("other"); },
      [](auto& t) { t.SetClientChannelUid(-2); },
      [](auto& t) { t.SetStartTime(2); },
      [](auto& t) { t.SetEndTime(2); },
      [](auto& t) { t.SetMarginStart(2); },
      [](auto& t) { t.SetMarginEnd(2); },
      [](auto& t) { t.SetEPGUid(2); },
      [](auto& t) { t.SetWeekdays(2); },
      [](auto& t) { t.SetPreventDuplicateEpisodes(2); },
  };
  kodi::addon::PVRTimer timer;
  timer.SetTitle("title");
  const uint64_t timerHash = Fingerprints::HashTimer(timer);
  for (size_t i = 0; i < timerChanges.size(); ++i)
  {
    kodi::addon::PVRTimer changed = timer;
    timerChanges[i](changed);
    EXPECT_NE(Fingerprints::HashTimer(changed), timerHash) << "timer change " << i;
  }

  using RecordingChange = std::function<void(kodi::addon::PVRRecording&)>;
  const std::vector<RecordingChange> recordingChanges = {
      [](auto& r) { r.SetRecordingId("x"); },
      [](auto& r) { r.SetTitle("x"); },
      [](auto& r) { r.SetEpisodeName("x"); },
      [](auto& r) { r.SetPlot("x"); },
      [](auto& r) { r.SetChannelName("x"); },
      [](auto& r) { r.SetIconPath("x"); },
      [](auto& r) { r.SetDirectory("x"); },
      [](auto& r) { r.SetFirstAired("x"); },
      [](auto& r) { r.SetGenreDescription("x"); },
      [](auto& r) { r.SetFlags(16); },
      [](auto& r) { r.SetEPGEventId(7); },
      [](auto& r) { r.SetChannelUid(7); },
      [](auto& r) { r.SetRecordingTime(7); },
      [](auto& r) { r.SetDuration(7); },
      [](auto& r) { r.SetSeriesNumber(7); },
      [](auto& r) { r.SetEpisodeNumber(7); },
      [](auto& r) { r.SetYear(7); },
      [](auto& r) { r.SetPlayCount(7); },
      [](auto& r) { r.SetLastPlayedPosition(7); },
  };
  kodi::addon::PVRRecording recording;
  const uint64_t recordingHash = Fingerprints::HashRecording(recording);
  std::vector<kodi::addon::PVRRecording> list;
  for (size_t i = 0; i < recordingChanges.size(); ++i)
  {
    kodi::addon::PVRRecording changed = recording;
    recordingChanges[i](changed);
    EXPECT_NE(Fingerprints::HashRecording(changed), recordingHash) << "recording change " << i;
    list.push_back(changed);
  }

  std::vector<kodi::addon::PVRRecording> reversed(list.rbegin(), list.rend());
  EXPECT_EQ(Fingerprints::OfRecordings(reversed), Fingerprints::OfRecordings(list));
  // Both lists are counted: a timer moving from one list to the other is a change.
  EXPECT_NE(Fingerprints::OfTimers({timer}, {}), Fingerprints::OfTimers({}, {timer}));
}

} // namespace
