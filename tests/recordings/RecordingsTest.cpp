// SPDX-License-Identifier: GPL-2.0-or-later
// The recordings list: Kodi's records from the server's answer, recordings in progress and what
// the user is told when one stops.
#include "support/RecordingFixture.h"

#include <ctime>
#include <fstream>

using namespace nivra::test;
using orvane::recordings::RecordingManager;

namespace
{

// Most tests here follow one rhythm: Start gives the fake server its contents, the manager polls
// or loads, the server or the clock is changed behind the manager's back, and a second load shows
// what the manager made of the difference. What the user was told is read back through Shown and
// the log.
class RecordingsTest : public RecordingTest
{
protected:
  // A recording in progress of the news on channel One (until 18:30), written by its timer.
  static constexpr const char* NEWS_IN_PROGRESS =
      R"({"recordings": [{"id": "b1000000000000000000000000000001",
                          "programme": "a1000000000000000000000000000001", "inProgress": true}]})";
  // Must stay equal to the id in NEWS_IN_PROGRESS, which is one fixed literal and so cannot be put
  // together from this string.
  const std::string newsRecording = "b1000000000000000000000000000001";

  // The item stays in the server's list and loses only its in-progress mark. The manager is not
  // told: it finds out by comparing at its next poll or load, so each caller needs one afterwards.
  void FinishOnServer(const std::string& id)
  {
    Json::Value change;
    change["inProgress"] = false;
    server->Control("PATCH", "/recordings/" + id, change);
  }

  // The server's DVR runs, on a clock at `when`, as does the add-on's.
  void RunServerDvrAt(time_t when)
  {
    Json::Value dvr;
    dvr["simulateDvr"] = true;
    // The server takes an offset from the real time, not a time, so the offset is worked out on
    // each call: with `when` ten minutes ahead of the real clock it is 600. The cast picks one
    // jsoncpp number type whatever time_t is on the platform.
    dvr["clockOffsetSeconds"] = static_cast<Json::Int64>(when - std::time(nullptr));
    server->Control("PATCH", "/server", dvr);
    // Both clocks have to move together. Otherwise the server could start or end a recording at a
    // time the manager does not yet, or no longer, expect.
    clock->SetNow(when);
  }

  void WriteSessionFile(const std::string& itemId)
  {
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the next load can read it.
    std::ofstream(host.UserPath() + "session.json") << R"({"ItemId": ")" << itemId << R"("})";
  }

  // The prefix names the method that logs, so this finds lines from LoadRecordingsInternal alone.
  // Text logged by LoadRecordings itself has to be looked up through host, as
  // AFailedLoadKeepsThePreviousList does.
  size_t LogLines(int level, const std::string& text) const
  {
    return host.CountLogLines(level, "pvr.nivra - LoadRecordingsInternal - " + text);
  }
};

TEST_F(RecordingsTest, RecordsFromTheServersAnswer)
{
  Start();
  // The fault replaces the body of one answer, so the records can hold shapes that are awkward on
  // purpose: null, numbers as text, fractions and a repeated id. Four items go in and three
  // records come out, because the third repeats the first one's id.
  Fault("GET", "/LiveTv/Recordings", BodyFault(ParseJson(R"({"Items": [
    {"Id": "b2000000000000000000000000000001", "Name": "The Storm", "SeriesName": "Harbour Lights",
     "ChannelId": null, "Overview": "A night at sea", "DateCreated": "2030-03-01T19:00:05.1234567Z",
     "RunTimeTicks": 36000000000, "IndexNumber": 3, "ParentIndexNumber": 2,
     "ProductionYear": 2029, "Genres": ["Drama", "Mystery"], "ImageTags": {"Primary": "tag1"},
     "UserData": {"Played": true, "PlaybackPositionTicks": 123456789}},
    {"Id": "b2000000000000000000000000000002", "Name": "Dates win over ticks", "SeriesName": "",
     "ChannelId": ")" + CHANNEL_ONE + R"(", "StartDate": "2030-03-02T20:00:00Z",
     "EndDate": "2030-03-02T21:30:00Z", "RunTimeTicks": 10, "IndexNumber": "3",
     "UserData": {}},
    {"Id": "b2000000000000000000000000000001", "Name": "A duplicate: the first wins"},
    {"Id": "b2000000000000000000000000000003", "Name": "Bare",
     "StartDate": "2030-03-03T20:00:00Z", "ChannelId": "null",
     "RunTimeTicks": 36000000000.5, "UserData": {"PlaybackPositionTicks": "12"}}
  ]})")),
        1);
  ASSERT_EQ(manager->LoadRecordings(), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(manager->GetRecordingsAmount(), 3);
  const auto recordings = Recordings();
  ASSERT_EQ(recordings.size(), 3u);

  const PVR_RECORDING& episode = recordings[0];
  EXPECT_STREQ(episode.strRecordingId, "b2000000000000000000000000000001");
  EXPECT_STREQ(episode.strTitle, "The Storm");
  EXPECT_STREQ(episode.strDirectory, "Harbour Lights"); // Kodi's series folder
  EXPECT_STREQ(episode.strPlot, "A night at sea");
  EXPECT_EQ(episode.iChannelUid, -1);
  EXPECT_EQ(episode.recordingTime, 1898622005); // 2030-03-01T19:00:05Z
  EXPECT_STREQ(episode.strFirstAired, "2030-03-01");
  // Ticks are 100 ns, ten million to the second: 36000000000 ticks are 3600 s. This item has no
  // StartDate or EndDate, so its run time comes from the ticks and its recording time from
  // DateCreated, without the fraction.
  EXPECT_EQ(episode.iDuration, 3600);
  EXPECT_EQ(episode.iEpisodeNumber, 3);
  EXPECT_EQ(episode.iSeriesNumber, 2);
  EXPECT_EQ(episode.iYear, 2029);
  EXPECT_STREQ(episode.strGenreDescription, "Drama");
  EXPECT_EQ(std::string(episode.strIconPath),
            server->BaseUrl() + "/Items/b2000000000000000000000000000001/Images/Primary?tag=tag1");
  EXPECT_EQ(episode.iPlayCount, 1);
  // 123456789 ticks are 12.3 s, cut down to whole seconds.
  EXPECT_EQ(episode.iLastPlayedPosition, 12);
  EXPECT_EQ(episode.iFlags, 0u);
  EXPECT_EQ(episode.iEpgEventId, 0u);

  const PVR_RECORDING& dated = recordings[1];
  // 20:00 to 21:30 is 5400 s. The ten ticks of the same item would give 0, so this shows that the
  // two dates take precedence.
  EXPECT_EQ(dated.iDuration, 5400);
  EXPECT_EQ(dated.recordingTime, 1898712000); // 2030-03-02T20:00:00Z, the start
  EXPECT_STREQ(dated.strDirectory, "");
  EXPECT_EQ(dated.iChannelUid, ChannelUid(CHANNEL_ONE));
  EXPECT_EQ(dated.iEpisodeNumber, 0); // not an integer
  EXPECT_EQ(dated.iPlayCount, 0);
  // With no position in UserData the record says -1, which is not the same as the 0 that the next
  // record gets for a position given as text.
  EXPECT_EQ(dated.iLastPlayedPosition, -1);

  const PVR_RECORDING& bare = recordings[2];
  EXPECT_EQ(bare.iChannelUid, -1); // the text "null" names no channel
  EXPECT_EQ(bare.iDuration, 0);    // ticks that are not an integer
  EXPECT_EQ(bare.iLastPlayedPosition, 0);
  EXPECT_EQ(bare.iPlayCount, 0);
  EXPECT_EQ(bare.iSeriesNumber, -1);
  EXPECT_STREQ(bare.strGenreDescription, "");
}

TEST_F(RecordingsTest, ARecordingInProgressTakesItsProgrammeAndChannelFromItsTimer)
{
  Start(NEWS_IN_PROGRESS);
  // The first poll answers 3, and so does a later poll that finds a change; a poll that finds
  // nothing new answers 0, as the test of the finished recording checks.
  ASSERT_EQ(manager->PollChanges(), 3);
  const PVR_RECORDING recording = Recording(newsRecording);
  const int one = ChannelUid(CHANNEL_ONE);
  EXPECT_EQ(recording.iFlags, static_cast<unsigned int>(PVR_RECORDING_FLAG_IS_LIVE));
  EXPECT_EQ(recording.iEpgEventId, Uid(NEWS));
  EXPECT_EQ(recording.iChannelUid, one);
  EXPECT_EQ(recording.iDuration, 3600);
  EXPECT_TRUE(manager->HasRecordingForEpgTag(Uid(NEWS), one));
  // Guide entry and channel must both match. The right entry with a neighbouring channel uid finds
  // nothing, and an entry without a recording gives an empty id.
  EXPECT_FALSE(manager->HasRecordingForEpgTag(Uid(NEWS), one + 1));
  EXPECT_EQ(manager->GetRecordingIdForEpgTag(Uid(NEWS), one), newsRecording);
  EXPECT_EQ(manager->GetRecordingIdForEpgTag(Uid(FILM), one), "");
  EXPECT_EQ(LogLines(ADDON_LOG_INFO, "Found 1 recordings from /LiveTv/Recordings (1 in-progress)"),
            1u);
}

TEST_F(RecordingsTest, ALongListGetsADebugLineForItsFirstHundredRecordingsOnly)
{
  Json::Value sections;
  for (int i = 0; i < 150; ++i)
  {
    // Indexing a null jsoncpp value by number makes it an array and adds the element, so the list
    // needs no setup.
    Json::Value& recording = sections["recordings"][i];
    recording["name"] = "Episode " + std::to_string(i);
    recording["minutes"] = 30;
  }
  Start(Json::writeString(Json::StreamWriterBuilder(), sections));
  ASSERT_EQ(manager->LoadRecordings(), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(manager->GetRecordingsAmount(), 150);
  // The limit is on the log alone: all 150 recordings are in the list, as the line above checks,
  // while the debug lines stop at 100.
  EXPECT_EQ(host.CountLogLines(ADDON_LOG_DEBUG, "pvr.nivra - LoadRecordingsInternal - Recording '"),
            100u);
}

// The server names no programme on a recording, and once it finished neither its timer nor its
// channel: the link its timer gave while it was written stays for the recording's life.
TEST_F(RecordingsTest, AFinishedRecordingStaysLinkedToItsGuideEntry)
{
  Start(NEWS_IN_PROGRESS);
  // This poll has to run while the timer still exists, since it is the one moment at which the
  // manager can learn the link. Without it the checks on the finished recording would fail.
  manager->PollChanges();
  const Json::Value timers = OnServer("timers");
  ASSERT_EQ(timers.size(), 1u);
  // It finishes: the server lists its timer no more.
  FinishOnServer(newsRecording);
  server->Control("DELETE", "/timers/" + timers[0]["id"].asString());
  // 18:30, the scheduled end of the news, so this is an ordinary finish and not an early stop.
  clock->SetNow(TEST_NOW + 1800);
  ASSERT_EQ(manager->PollChanges(), 3);

  const PVR_RECORDING finished = Recording(newsRecording);
  const int one = ChannelUid(CHANNEL_ONE);
  EXPECT_EQ(finished.iFlags, 0u);
  EXPECT_EQ(finished.iEpgEventId, Uid(NEWS));
  EXPECT_EQ(finished.iChannelUid, one);
  EXPECT_STREQ(finished.strChannelName, "One");
  EXPECT_EQ(manager->GetRecordingIdForEpgTag(Uid(NEWS), one), newsRecording);
  // Nothing changed since the last poll. A link put back from memory must not itself count as a
  // change, or Kodi would be told to reload at each poll.
  EXPECT_EQ(manager->PollChanges(), 0);

  // Kodi starts again: the link was kept in the add-on's user folder.
  manager = std::make_shared<RecordingManager>(client, loader, playback, settings, clock);
  // The new manager starts with an empty list and the server still names no programme or channel,
  // so whatever link shows up below was read from disk.
  manager->PollChanges();
  EXPECT_EQ(Recording(newsRecording).iEpgEventId, Uid(NEWS));
  EXPECT_EQ(Recording(newsRecording).iChannelUid, one);
  EXPECT_STREQ(Recording(newsRecording).strChannelName, "One");

  // Gone from the server, it leaves nothing behind: an item of the same id is not linked.
  server->Control("DELETE", "/recordings/" + newsRecording);
  // The poll between the delete and the new item is needed: the manager drops the link when it
  // sees a list without the id. Were the item put back first, the id would seem never to have
  // left.
  manager->PollChanges();
  server->Control("POST", "/recordings",
                  ParseJson(R"({"id": ")" + newsRecording + R"(", "name": "Evening News"})"));
  manager->PollChanges();
  EXPECT_EQ(Recording(newsRecording).iEpgEventId, 0u);
  EXPECT_EQ(Recording(newsRecording).iChannelUid, -1);
  // A file that cannot be read is no link at all.
  std::ofstream(host.UserPath() + "recording-links-" + ADMIN_ID + ".json")
      << R"({"b1000000000000000000000000000001": {"ProgramId": ["not text"]}})";
  manager = std::make_shared<RecordingManager>(client, loader, playback, settings, clock);
  // The file is valid JSON, but ProgramId holds an array where text belongs. The poll has to get
  // past that and leave the recording unlinked.
  manager->PollChanges();
  EXPECT_EQ(Recording(newsRecording).iEpgEventId, 0u);
}

// A manual timer the server completed from a guide programme names no programme, nor does the
// recording it writes; once that finished, it names no timer or channel either, and the server
// renames it after its episode.
TEST_F(RecordingsTest, AManualRecordingIsLinkedToItsGuideEntryByChannelAndStart)
{
  Start();
  const int two = ChannelUid(CHANNEL_TWO);
  kodi::addon::PVRTimer timer;
  timer.SetTimerType(4);
  timer.SetClientChannelUid(two);
  timer.SetStartTime(TEST_NOW + 3600 - 60); // the episode on Two from 19:00 to 20:00
  // 20:10. With the start at 18:59 the window encloses the episode on both sides, so the timer's
  // own start is not exactly that of the guide entry it must be matched to.
  timer.SetEndTime(TEST_NOW + 2 * 3600 + 600);
  ASSERT_EQ(manager->AddTimer(timer), PVR_ERROR_NO_ERROR);

  // 19:10, in the middle of the episode: the server now has a recording in progress, and this poll
  // can link it by channel and start.
  RunServerDvrAt(TEST_NOW + 3600 + 600);
  manager->PollChanges();
  const auto recordings = Recordings();
  ASSERT_EQ(recordings.size(), 1u);
  const PVR_RECORDING live = recordings[0];
  EXPECT_STREQ(live.strTitle, "Harbour Lights");
  EXPECT_EQ(live.iEpgEventId, Uid(HARBOUR));
  EXPECT_EQ(live.iChannelUid, two);

  // 21:00, past the end of the window at 20:10, so the server has finished the recording.
  RunServerDvrAt(TEST_NOW + 3 * 3600);
  manager->PollChanges();
  // Looked up by the id noted while it was live, because the title changes from "Harbour Lights"
  // to "The Storm" when the recording finishes.
  const PVR_RECORDING finished = Recording(live.strRecordingId);
  EXPECT_EQ(finished.iFlags, 0u);
  EXPECT_STREQ(finished.strTitle, "The Storm");
  EXPECT_STREQ(finished.strDirectory, "Harbour Lights");
  EXPECT_EQ(finished.iEpgEventId, Uid(HARBOUR));
  EXPECT_EQ(finished.iChannelUid, two);
  EXPECT_STREQ(finished.strChannelName, "Two");
  EXPECT_EQ(manager->GetRecordingIdForEpgTag(Uid(HARBOUR), two), live.strRecordingId);
}

// Two recordings of one title on two channels at once, each written by its own timer.
TEST_F(RecordingsTest, SameTitledRecordingsAreToldApartByTheirTimers)
{
  // This programme has the title, start and end of the news on One. Only the programme id and the
  // channel differ, so a match on title or time could pair a recording with the wrong timer.
  const std::string newsTwo = "a1000000000000000000000000000009";
  const std::string recordingOne = "b1000000000000000000000000000001";
  const std::string recordingTwo = "b1000000000000000000000000000002";
  Start(R"({"programmes": [
    {"id": ")" +
        NEWS + R"(", "channel": "1", "title": "Evening News",
     "start": "2030-03-04T17:30:00Z", "end": "2030-03-04T18:30:00Z"},
    {"id": ")" +
        newsTwo + R"(", "channel": "2", "title": "Evening News",
     "start": "2030-03-04T17:30:00Z", "end": "2030-03-04T18:30:00Z"}],
    "recordings": [
    {"id": ")" +
        recordingOne + R"(", "programme": ")" + NEWS + R"(", "inProgress": true},
    {"id": ")" +
        recordingTwo + R"(", "programme": ")" + newsTwo + R"(", "inProgress": true}]})");
  manager->PollChanges();
  const int one = ChannelUid(CHANNEL_ONE);
  const int two = ChannelUid(CHANNEL_TWO);
  EXPECT_EQ(Recording(recordingOne).iEpgEventId, Uid(NEWS));
  EXPECT_EQ(Recording(recordingOne).iChannelUid, one);
  EXPECT_EQ(Recording(recordingTwo).iEpgEventId, Uid(newsTwo));
  EXPECT_EQ(Recording(recordingTwo).iChannelUid, two);
  kodi::addon::PVRTimer timerOne;
  for (const PVR_TIMER& timer : Timers())
  {
    EXPECT_EQ(timer.state, PVR_TIMER_STATE_RECORDING) << timer.iClientChannelUid;
    // Both timers are called "Evening News", so the one to delete is picked by its channel.
    if (timer.iClientChannelUid == one)
      timerOne = ToTimer(timer);
  }
  // The checks in the loop above would pass on an empty list; this makes sure that both timers
  // were there.
  ASSERT_EQ(Timers().size(), 2u);

  // The user stops the first through its timer; the second stopping early is still news.
  ASSERT_EQ(manager->DeleteTimer(timerOne, false), PVR_ERROR_NO_ERROR);
  manager->PollChanges();
  EXPECT_EQ(
      LogLines(ADDON_LOG_INFO, "Recording 'Evening News' stopped on user request, not reporting"),
      1u);
  EXPECT_TRUE(Shown().empty());
  // The second recording ends on the server without a request from the user. Its title is that of
  // the recording just stopped, so a mark that went by title and outlived the first stop would
  // wrongly silence this one.
  FinishOnServer(recordingTwo);
  manager->PollChanges();
  EXPECT_EQ(Shown(), std::vector<std::string>{"warning: " + kodi::addon::GetLocalizedString(30830) +
                                              ": Evening News"});
}

TEST_F(RecordingsTest, AFailedLoadKeepsThePreviousList)
{
  Start(NEWS_IN_PROGRESS);
  manager->PollChanges();
  // Three kinds of unusable answer: an error status, an object without "Items", and an array at
  // the top level. Each fault lasts for one request, so each load meets its own.
  for (const Json::Value& fault :
       {StatusFault(500), BodyFault(ParseJson(R"({"TotalRecordCount": 0})")),
        BodyFault(ParseJson(R"([1, 2])"))})
  {
    Fault("GET", "/LiveTv/Recordings", fault, 1);
    EXPECT_EQ(manager->LoadRecordings(), PVR_ERROR_SERVER_ERROR);
    EXPECT_EQ(Recordings().size(), 1u);
  }
  // The request layer logged each as the error: an answer without a list is no usable answer.
  EXPECT_EQ(LogLines(ADDON_LOG_WARNING, "Failed to load recordings, keeping previous data"), 3u);
  // Two and not three, because the answer with status 500 is not logged as a JSON parse error.
  EXPECT_EQ(host.CountLogLines(ADDON_LOG_ERROR, "pvr.nivra - Send - JSON parse error: "), 2u);

  // Here the list is present but one name is an object, which jsoncpp refuses to turn into text by
  // throwing. LoadRecordings catches that, and the old list must survive a failure halfway through
  // the conversion.
  Fault("GET", "/LiveTv/Recordings",
        BodyFault(ParseJson(R"({"Items": [{"Id": "x", "Name": {"not": "text"}}]})")), 1);
  EXPECT_EQ(manager->LoadRecordings(), PVR_ERROR_SERVER_ERROR);
  EXPECT_TRUE(host.LogContains("pvr.nivra - LoadRecordings - Exception parsing recording data: "));
  EXPECT_EQ(Recordings().size(), 1u);
}

TEST_F(RecordingsTest, ARecordingThatStopsEarlyIsReportedOnce)
{
  Start(NEWS_IN_PROGRESS);
  manager->PollChanges();
  FinishOnServer(newsRecording);
  clock->SetNow(TEST_NOW + 20 * 60); // ten minutes before 18:30
  ASSERT_EQ(manager->LoadRecordings(), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(LogLines(ADDON_LOG_WARNING,
                     "Recording 'Evening News' stopped 10 min before its scheduled end"),
            1u);
  EXPECT_EQ(Shown(), std::vector<std::string>{"warning: " + kodi::addon::GetLocalizedString(30830) +
                                              ": Evening News"});
  // The recording is no longer in progress in the list that the previous load stored, so this load
  // sees no transition and adds no second notification.
  ASSERT_EQ(manager->LoadRecordings(), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(Shown().size(), 1u);
}

TEST_F(RecordingsTest, AStopTheUserAskedForIsNotReported)
{
  struct Case
  {
    const char* name;
    std::function<void(RecordingManager&)> stop;
  };
  const Case cases[] = {
      {"recording deleted",
       [this](RecordingManager& m)
       {
         // The id is all that the delete needs, so the record is otherwise left empty.
         kodi::addon::PVRRecording recording;
         recording.SetRecordingId(newsRecording);
         ASSERT_EQ(m.DeleteRecording(recording), PVR_ERROR_NO_ERROR);
         m.LoadRecordings();
       }},
      {"its timer deleted",
       [this](RecordingManager& m)
       {
         ASSERT_EQ(m.DeleteTimer(Timer("Evening News"), false), PVR_ERROR_NO_ERROR);
         m.LoadRecordings();
       }},
      {"its timer deleted five minutes ago",
       [this](RecordingManager& m)
       {
         ASSERT_EQ(m.DeleteTimer(Timer("Evening News"), false), PVR_ERROR_NO_ERROR);
         // 300 seconds is the last moment at which the request still explains the stop; the end of
         // this test goes one second further and gets the notification.
         clock->Advance(std::chrono::seconds(300));
         m.LoadRecordings();
       }},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Put back before each case because the last one moves the clock on. The log is cleared too,
    // so that the count of one below belongs to this case.
    clock->SetNow(TEST_NOW);
    Start(NEWS_IN_PROGRESS);
    host.ClearLog();
    host.ClearNotifications();
    manager->PollChanges();
    // An ASSERT that fails inside the callback leaves only the callback. The checks below still
    // run for that case.
    c.stop(*manager);
    EXPECT_EQ(
        LogLines(ADDON_LOG_INFO, "Recording 'Evening News' stopped on user request, not reporting"),
        1u);
    EXPECT_TRUE(Shown().empty());
  }

  // Six minutes after the delete it counts as an early stop again.
  Start(NEWS_IN_PROGRESS);
  host.ClearNotifications();
  clock->SetNow(TEST_NOW);
  manager->PollChanges();
  // The mark goes by title and is set directly, so the stop itself comes from the server and the
  // age of the mark is the only thing tested. At 301 seconds it is 18:05:01, still almost 25
  // minutes before the scheduled end.
  manager->MarkDeletedByUser("Evening News");
  FinishOnServer(newsRecording);
  clock->Advance(std::chrono::seconds(301));
  manager->LoadRecordings();
  EXPECT_EQ(Shown().size(), 1u);
}

TEST_F(RecordingsTest, ARecordingThatEndsWhileWatchedIsAnnounced)
{
  struct Case
  {
    const char* name;
    std::string playing; // the session file's item; "" for no file
    bool announced;
  };
  const Case cases[] = {
      {"it is playing", newsRecording, true},
      {"another item is playing", "b2000000000000000000000000000009", false},
      {"nothing is playing", "", false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    clock->SetNow(TEST_NOW);
    Start(NEWS_IN_PROGRESS);
    host.ClearNotifications();
    // Clears what the previous case wrote. The result is ignored because in the first case there
    // may be no file to remove.
    std::remove((host.UserPath() + "session.json").c_str());
    if (!c.playing.empty())
      WriteSessionFile(c.playing);
    manager->PollChanges();
    FinishOnServer(newsRecording);
    // 18:29:30. So close to the end the stop is not reported as early, which is why the two other
    // cases expect no notification at all instead of a warning.
    clock->SetNow(TEST_NOW + 30 * 60 - 30); // thirty seconds before its scheduled end
    ASSERT_EQ(manager->LoadRecordings(), PVR_ERROR_NO_ERROR);
    const std::vector<std::string> expected =
        c.announced ? std::vector<std::string>{"info: " + kodi::addon::GetLocalizedString(30841) +
                                               ": Evening News"}
                    : std::vector<std::string>{};
    EXPECT_EQ(Shown(), expected);
  }
}

} // namespace
