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

// Polls a recording manager against a scripted server and checks the mask it returns, in which a
// timer change and a recording change are joined with a bitwise or. The first poll reports both
// lists whatever they hold, so most tests spend one poll on a baseline before they change
// something on the server. Each later poll is measured against what the previous ones saw, which
// makes the order of polls and changes part of every expectation. The last test leaves out manager
// and server and checks the fingerprints directly.
constexpr int TIMERS = RecordingManager::TIMERS_CHANGED;
constexpr int RECORDINGS = RecordingManager::RECORDINGS_CHANGED;

class ChangePollingTest : public RecordingTest
{
protected:
  // The id is fixed so that a test can mark this recording as watched on the server and look it up
  // again.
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
  // The poll that found nothing new still read all three lists: a change is found by comparing
  // answers, not by a notice from the server. Timers and series timers are fetched separately but
  // share one bit in the result.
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
  // The play count belongs to what is compared for recordings, so watching elsewhere is enough to
  // report the list, and the timers stay out of it.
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
  // A reported change becomes the new baseline at once, so it is not reported twice.
  EXPECT_EQ(manager->PollChanges(), 0);
}

TEST_F(ChangePollingTest, AServerOutageChangesNothing)
{
  Start(FINISHED_RECORDING);
  manager->PollChanges();
  // Given no count, the fault stays in force until ClearFaults.
  Fault("*", "/LiveTv/*", StatusFault(503));
  EXPECT_EQ(manager->PollChanges(), 0);
  // The recording read before the outage is still listed; a failed request is not taken for an
  // empty list.
  EXPECT_EQ(Recordings().size(), 1u);
  server->ClearFaults();
  // Shows that the outage did not replace the baseline either. Had the failed poll stored empty
  // lists, the recording would now look new.
  EXPECT_EQ(manager->PollChanges(), 0);
}

TEST_F(ChangePollingTest, ATimerShowsAsRecordingOnlyOnceItsRecordingIsListed)
{
  // The server calls both timers InProgress from the start, yet has no recording for them. Their
  // state on the server alone therefore does not decide what Kodi is shown.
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
  // Nothing was changed on the timer itself, but the new recording turns its shown state from
  // scheduled to recording, so both lists must be reported.
  EXPECT_EQ(manager->PollChanges(), TIMERS | RECORDINGS);
  EXPECT_EQ(Timer("Evening News").GetState(), PVR_TIMER_STATE_RECORDING);
  // One listed recording must not switch every running timer: this one has no recording of its own
  // yet.
  EXPECT_EQ(Timer("Manual, running").GetState(), PVR_TIMER_STATE_SCHEDULED);
}

// Every field Kodi shows counts; the order of a list does not.
TEST(FingerprintsTest, EveryShownFieldCountsAndOrderDoesNot)
{
  // Two fixed results pin the text hash itself. The checks further down only compare hashes with
  // one another and would accept a different function.
  EXPECT_EQ(Fingerprints::HashText(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(Fingerprints::HashText("a"), 0xaf63dc4c8601ec8cULL);

  using orvane::recordings::RecordingEntry;
  using orvane::recordings::TimerEntry;
  using TimerChange = std::function<void(TimerEntry&)>;
  // Each entry changes exactly one field, to a value that must differ from the one in the timer
  // below; an equal value would leave the copy unchanged and fail the check. A field newly shown
  // in Kodi needs an entry here and in the hash, or its changes would go unnoticed.
  const std::vector<TimerChange> timerChanges = {
      [](auto& t) { t.clientIndex = 2; }, [](auto& t) { t.parentClientIndex = 2; },
      [](auto& t) { t.timerType = 2; },   [](auto& t) { t.state = PVR_TIMER_STATE_RECORDING; },
      [](auto& t) { t.title = "other"; }, [](auto& t) { t.summary = "other"; },
      [](auto& t) { t.channelUid = -2; }, [](auto& t) { t.start = 2; },
      [](auto& t) { t.end = 2; },         [](auto& t) { t.marginStart = 2; },
      [](auto& t) { t.marginEnd = 2; },   [](auto& t) { t.epgUid = 2; },
      [](auto& t) { t.weekdays = 2; },    [](auto& t) { t.preventDuplicateEpisodes = 2; },
  };
  TimerEntry timer;
  timer.title = "title";
  const uint64_t timerHash = Fingerprints::HashTimer(timer);
  for (size_t i = 0; i < timerChanges.size(); ++i)
  {
    // A fresh copy for each round keeps earlier changes out, so a difference can only come from
    // the one field.
    TimerEntry changed = timer;
    timerChanges[i](changed);
    EXPECT_NE(Fingerprints::HashTimer(changed), timerHash) << "timer change " << i;
  }

  using RecordingChange = std::function<void(RecordingEntry&)>;
  const std::vector<RecordingChange> recordingChanges = {
      [](auto& r) { r.id = "x"; },
      [](auto& r) { r.title = "x"; },
      [](auto& r) { r.episodeName = "x"; },
      [](auto& r) { r.plot = "x"; },
      [](auto& r) { r.channelName = "x"; },
      [](auto& r) { r.iconPath = "x"; },
      [](auto& r) { r.directory = "x"; },
      [](auto& r) { r.firstAired = "x"; },
      [](auto& r) { r.genre = "x"; },
      [](auto& r) { r.flags = 16; },
      [](auto& r) { r.epgEventId = 7; },
      [](auto& r) { r.channelUid = 7; },
      [](auto& r) { r.recordingTime = 7; },
      [](auto& r) { r.duration = 7; },
      [](auto& r) { r.seriesNumber = 7; },
      [](auto& r) { r.episodeNumber = 7; },
      [](auto& r) { r.year = 7; },
      [](auto& r) { r.playCount = 7; },
      [](auto& r) { r.lastPlayedPosition = 7; },
  };
  const RecordingEntry recording;
  const uint64_t recordingHash = Fingerprints::HashRecording(recording);
  std::vector<RecordingEntry> list;
  for (size_t i = 0; i < recordingChanges.size(); ++i)
  {
    RecordingEntry changed = recording;
    recordingChanges[i](changed);
    EXPECT_NE(Fingerprints::HashRecording(changed), recordingHash) << "recording change " << i;
    // Collects the changed recordings, which gives the order check below a list of entries that
    // differ from each other.
    list.push_back(changed);
  }

  std::vector<RecordingEntry> reversed(list.rbegin(), list.rend());
  EXPECT_EQ(Fingerprints::OfRecordings(reversed), Fingerprints::OfRecordings(list));
  // Both lists are counted: a timer moving from one list to the other is a change.
  EXPECT_NE(Fingerprints::OfTimers({timer}, {}), Fingerprints::OfTimers({}, {timer}));
}

} // namespace
