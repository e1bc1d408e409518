// SPDX-License-Identifier: GPL-2.0-or-later
// What the server hears of the add-on's playbacks, against the fake server: the live streams
// closed when another channel plays or the player stops, the start, progress and stop reports
// with their ids, a recording's resume position, answers whose URLs Kodi must not open, and the
// streams that earlier runs left open.
#include "data/Channel.h"
#include "support/PlaybackFixture.h"

#include <filesystem>
#include <map>
#include <optional>
#include <thread>

using orvane::jellyfin::JellyfinClient;
using orvane::jellyfin::Request;
using namespace nivra::test;
namespace fs = std::filesystem;

namespace
{

const std::string CHANNEL_A = "a0000000000000000000000000000001";
const std::string CHANNEL_B = "a0000000000000000000000000000002";
const std::string CHANNEL_C = "a0000000000000000000000000000003";
const std::string RECORDING = "4ec0000000000000000000000000beef";
constexpr int64_t TICKS_PER_SECOND = 10000000;

class PlaybackReportingTest : public PlaybackTest
{
protected:
  void SetUp() override
  {
    PlaybackTest::SetUp();
    Json::Value scenario = Scenario();
    scenario["channels"] = ParseJson(R"([{"id": ")" + CHANNEL_A + R"(", "name": "A", "number": "1"},
                      {"id": ")" + CHANNEL_B +
                                     R"(", "name": "B", "number": "2"},
                      {"id": ")" + CHANNEL_C +
                                     R"(", "name": "C", "number": "3"}])");
    // Half an hour long: a position between 5 % and 90 % of it is kept for resuming.
    scenario["recordings"] =
        ParseJson(R"([{"id": ")" + RECORDING + R"(", "name": "The Crossing", "minutes": 30}])");
    server->LoadScenario(scenario);
    server->ClearRequests();
    Playback();
  }

  // Resolves the channel's live playback, as Kodi's request for its stream does.
  std::string Resolve(const std::string& itemId)
  {
    const std::map<std::string, int> uids = {{CHANNEL_A, 1}, {CHANNEL_B, 2}, {CHANNEL_C, 3}};
    orvane::data::Channel channel(settings);
    channel.jellyfinChannelId = itemId;
    channel.uniqueId = playingUid = uids.at(itemId);
    return playback->ResolveLivePlayback(channel, {}, false);
  }

  // Resolves the channel's live playback, and Kodi's player then plays it for two seconds.
  std::string Play(const std::string& itemId)
  {
    std::string url = Resolve(itemId);
    if (!url.empty())
    {
      playback->PlayerBeat(playingUid);
      PlayFor(2);
    }
    return url;
  }

  std::vector<std::string> OpenStreams()
  {
    ReportsSent();
    std::vector<std::string> ids;
    for (const Json::Value& stream : server->Control("GET", "/livestreams"))
      ids.push_back(stream["liveStreamId"].asString());
    return ids;
  }

  // The report bodies of one kind ("Start", "Progress" or "Stopped") the server received.
  std::vector<Json::Value> Reports(const std::string& kind)
  {
    ReportsSent();
    std::vector<Json::Value> bodies;
    for (const Json::Value& report : server->Control("GET", "/sessionreports"))
      if (report["kind"].asString() == kind)
        bodies.push_back(report["body"]);
    return bodies;
  }

  std::vector<std::string> ClosedStreams()
  {
    std::vector<std::string> ids;
    for (const Json::Value& request : Received("POST", "/LiveStreams/Close"))
      ids.push_back(request["query"]["liveStreamId"][0].asString());
    return ids;
  }

  // Kodi's player plays on for the given seconds, asking for the signal status every second,
  // while the update thread follows it every two seconds.
  void PlayFor(int seconds)
  {
    for (int second = 1; second <= seconds; ++second)
    {
      clock->Advance(std::chrono::seconds(1));
      playback->PlayerBeat(playingUid);
      if (second % 2 == 0)
        playback->FollowPlayer();
    }
  }

  // Kodi's player stopped: no more heartbeats, while the update thread follows for the seconds.
  void SilenceFor(int seconds)
  {
    for (int second = 2; second <= seconds; second += 2)
    {
      clock->Advance(std::chrono::seconds(2));
      playback->FollowPlayer();
    }
  }

  // Kodi plays a recording by URL for the minutes, telling nothing, while the update thread
  // follows it; the server's clock goes with the add-on's.
  void RecordingPlaysFor(int minutes)
  {
    for (int minute = 1; minute <= minutes; ++minute)
    {
      clock->Advance(std::chrono::minutes(1));
      serverClockSeconds += 60;
      Json::Value offset;
      offset["clockOffsetSeconds"] = serverClockSeconds;
      server->Control("PATCH", "/server", offset);
      playback->FollowRecording();
      ReportsSent(); // before the server's clock moves on
    }
  }

  // The server stops a playback that did not check in for two minutes.
  static void IdleAfterTwoMinutes()
  {
    server->Control("PATCH", "/server", ParseJson(R"({"idlePlaybackSeconds": 120})"));
  }

  // The recording's user data, asked of the server once the reports reached it: the fake server
  // applies the idle rule first.
  Json::Value RecordingUserData()
  {
    ReportsSent();
    const Json::Value recordings =
        JellyfinClient(settings).Send(Request::Get("/LiveTv/Recordings?userId=" + ADMIN_ID)).json;
    return recordings["Items"][0]["UserData"];
  }

  int playingUid = 0;
  int serverClockSeconds = 0;

  std::string SessionMember(const char* name) const
  {
    return ParseJson(SessionFile())[name].asString();
  }
};

TEST_F(PlaybackReportingTest, ZappingAcrossThreeChannelsLeavesOneLiveStreamOpen)
{
  std::vector<std::string> streams;
  std::vector<std::string> sessions;
  for (const std::string& channel : {CHANNEL_A, CHANNEL_B, CHANNEL_C})
  {
    ASSERT_NE(Play(channel), "");
    streams.push_back(SessionMember("LiveStreamId"));
    sessions.push_back(SessionMember("PlaySessionId"));
  }

  EXPECT_EQ(OpenStreams(), std::vector<std::string>{streams[2]});
  EXPECT_EQ(ClosedStreams(), (std::vector<std::string>{streams[0], streams[1]}));
  EXPECT_EQ(Pending(), std::vector<std::string>{sessions[2] + ".json"});

  const std::vector<Json::Value> starts = Reports("Start");
  ASSERT_EQ(starts.size(), 3u);
  const Json::Value session = ParseJson(SessionFile());
  EXPECT_EQ(starts[2]["ItemId"], CHANNEL_C);
  EXPECT_EQ(starts[2]["MediaSourceId"], session["MediaSourceId"]);
  EXPECT_EQ(starts[2]["PlaySessionId"], session["PlaySessionId"]);
  EXPECT_EQ(starts[2]["LiveStreamId"], session["LiveStreamId"]);
  EXPECT_EQ(starts[2]["PlayMethod"], "DirectPlay");
  EXPECT_EQ(starts[2]["PositionTicks"], 0);

  // The playbacks that were replaced ended; their streams were closed on their own, once.
  const std::vector<Json::Value> stops = Reports("Stopped");
  ASSERT_EQ(stops.size(), 2u);
  for (size_t i = 0; i < stops.size(); ++i)
  {
    EXPECT_EQ(stops[i]["PlaySessionId"], sessions[i]);
    EXPECT_FALSE(stops[i].isMember("LiveStreamId"));
  }
}

TEST_F(PlaybackReportingTest, PlayingTheSameChannelAgainGivesBackEachShareOfItsStreamOnce)
{
  ASSERT_NE(Play(CHANNEL_A), "");
  const std::string stream = SessionMember("LiveStreamId");
  ASSERT_NE(Play(CHANNEL_A), "");
  // The server handed the open stream out again, counting two consumers; the earlier playback's
  // share goes back after the second answer, so that the tuner stays on.
  EXPECT_EQ(SessionMember("LiveStreamId"), stream);
  EXPECT_EQ(ClosedStreams(), std::vector<std::string>{stream});
  const auto requests = Received("POST");
  const auto closeAt = std::find_if(requests.begin(), requests.end(),
                                    [](const Json::Value& r)
                                    { return r["path"].asString() == "/LiveStreams/Close"; });
  EXPECT_EQ(std::count_if(requests.begin(), closeAt,
                          [](const Json::Value& r) {
                            return r["path"].asString().find("/PlaybackInfo") != std::string::npos;
                          }),
            2);
  const Json::Value open = server->Control("GET", "/livestreams");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]["consumerCount"], 1);
  EXPECT_EQ(Pending(), std::vector<std::string>{SessionMember("PlaySessionId") + ".json"});

  // The player stops: its stop report gives the last share back, and the tuner is free.
  PlayFor(1);
  SilenceFor(8);
  EXPECT_TRUE(OpenStreams().empty());
  const std::vector<Json::Value> stops = Reports("Stopped");
  ASSERT_EQ(stops.size(), 2u);
  EXPECT_FALSE(stops[0].isMember("LiveStreamId"));
  EXPECT_EQ(stops[1]["LiveStreamId"], stream);
  EXPECT_EQ(ClosedStreams().size(), 1u);
  EXPECT_TRUE(Pending().empty());
}

TEST_F(PlaybackReportingTest, TheHeartbeatBringsProgressReportsAndItsSilenceTheStop)
{
  ASSERT_NE(Play(CHANNEL_A), "");
  const std::string session = SessionMember("PlaySessionId");
  const std::string stream = SessionMember("LiveStreamId");

  PlayFor(6);
  EXPECT_TRUE(Reports("Progress").empty()) << "sooner than ten seconds after the start";
  PlayFor(21);
  const std::vector<Json::Value> progress = Reports("Progress");
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0]["PositionTicks"], 10 * TICKS_PER_SECOND);
  EXPECT_EQ(progress[1]["PositionTicks"], 20 * TICKS_PER_SECOND);
  EXPECT_EQ(progress[1]["LiveStreamId"], stream);
  EXPECT_EQ(progress[1]["PlaySessionId"], session);
  EXPECT_EQ(progress[1]["ItemId"], CHANNEL_A);

  // Kodi's thread waits 12 s for the drive space, and no beat comes meanwhile: no stop.
  {
    const orvane::playback::PlayerHeartbeat::Hold driveSpace(playback->Heartbeat());
    SilenceFor(12);
  }
  SilenceFor(6);
  EXPECT_TRUE(Reports("Stopped").empty());
  PlayFor(1);
  SilenceFor(8);
  const std::vector<Json::Value> stops = Reports("Stopped");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0]["ItemId"], CHANNEL_A);
  EXPECT_EQ(stops[0]["LiveStreamId"], stream);
  EXPECT_EQ(stops[0]["PositionTicks"], 48 * TICKS_PER_SECOND) << "where the last beat came";
  // The stop report closed the stream: no other request does it again.
  EXPECT_TRUE(OpenStreams().empty());
  EXPECT_TRUE(ClosedStreams().empty());
  EXPECT_TRUE(Pending().empty());
  EXPECT_EQ(SessionMember("ItemId"), "");
  SilenceFor(20);
  EXPECT_EQ(Reports("Stopped").size(), 1u);
}

TEST_F(PlaybackReportingTest, SettingTheDevicesClockNeitherStopsNorStallsThePlayback)
{
  ASSERT_NE(Play(CHANNEL_A), "");
  PlayFor(2);
  // Set an hour forward between two beats: no silence.
  clock->SetNow(clock->NowSeconds() + 3600);
  playback->FollowPlayer();
  PlayFor(8);
  EXPECT_TRUE(Reports("Stopped").empty());
  EXPECT_EQ(OpenStreams().size(), 1u);
  // Set a day back: the beats still count, and so does the time played.
  clock->SetNow(clock->NowSeconds() - 86400);
  PlayFor(10);
  const std::vector<Json::Value> progress = Reports("Progress");
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0]["PositionTicks"], 10 * TICKS_PER_SECOND);
  EXPECT_EQ(progress[1]["PositionTicks"], 20 * TICKS_PER_SECOND);
  SilenceFor(8);
  const std::vector<Json::Value> stops = Reports("Stopped");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0]["PositionTicks"], 22 * TICKS_PER_SECOND);
}

TEST_F(PlaybackReportingTest, AChannelSwitchLeavesTheConnectionToThePlayerUntilItPlays)
{
  ASSERT_NE(Play(CHANNEL_A), "");
  const std::string previous = SessionMember("PlaySessionId");
  const std::string previousStream = SessionMember("LiveStreamId");
  ReportsSent();
  server->ClearRequests();
  Json::Value slow;
  slow["kind"] = "delay";
  slow["delayMs"] = 300;
  Fault("*", "*", slow);

  ASSERT_NE(Resolve(CHANNEL_B), "");
  // Kodi's player starts the new stream: the add-on asks nothing more meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const auto paths = [this]()
  {
    std::vector<std::string> sent;
    for (const Json::Value& request : FakeServerTest::Received())
      sent.push_back(request["path"].asString());
    return sent;
  };
  EXPECT_EQ(paths(), (std::vector<std::string>{"/LiveStreams/Close",
                                               "/Items/" + CHANNEL_B + "/PlaybackInfo"}));

  // Kodi beats from when the new player starts, which may not have asked for its stream yet:
  // the reports wait until it has beaten for two seconds, then follow, none lost, in order.
  playback->PlayerBeat(playingUid);
  PlayFor(1);
  EXPECT_FALSE(
      playback->WaitForReports(std::chrono::steady_clock::now() + std::chrono::milliseconds(300)));
  PlayFor(1);
  const std::vector<Json::Value> requests = Received();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(paths(),
            (std::vector<std::string>{"/LiveStreams/Close", "/Items/" + CHANNEL_B + "/PlaybackInfo",
                                      "/Sessions/Playing/Stopped", "/Sessions/Playing"}));
  EXPECT_EQ(ParseJson(requests[2]["body"].asString())["PlaySessionId"], previous);
  EXPECT_EQ(ParseJson(requests[3]["body"].asString())["PlaySessionId"],
            SessionMember("PlaySessionId"));
  EXPECT_EQ(ClosedStreams(), std::vector<std::string>{previousStream});
}

TEST_F(PlaybackReportingTest, APlaybackWithoutItsHeartbeatEndsOnlyWithTheNextOne)
{
  // Kodi's signal-status setting is off: it never asks, and silence tells nothing.
  ASSERT_NE(Resolve(CHANNEL_A), "");
  SilenceFor(6);
  EXPECT_FALSE(
      playback->WaitForReports(std::chrono::steady_clock::now() + std::chrono::milliseconds(300)))
      << "the start report waits while the player may be starting";
  SilenceFor(2);
  EXPECT_EQ(Reports("Start").size(), 1u) << "once it had time to start";
  SilenceFor(600);
  // Beats for another channel (late ones of a channel played before) are not this playback's.
  playingUid = 2;
  PlayFor(30);
  EXPECT_TRUE(Reports("Stopped").empty());
  EXPECT_TRUE(Reports("Progress").empty());
  EXPECT_EQ(OpenStreams().size(), 1u);

  ASSERT_NE(Play(CHANNEL_B), "");
  EXPECT_EQ(Reports("Stopped").size(), 1u);
  EXPECT_EQ(OpenStreams().size(), 1u);
}

TEST_F(PlaybackReportingTest, ARecordingStopsWhereKodiSavesItsPosition)
{
  ASSERT_NE(playback->GetRecordingStreamUrl(RECORDING, false, {}), "");
  const std::string session = SessionMember("PlaySessionId");
  playback->PlayerStopped("another-recording", 5 * TICKS_PER_SECOND);
  EXPECT_TRUE(Reports("Stopped").empty());

  playback->PlayerStopped(RECORDING, 600 * TICKS_PER_SECOND);
  ReportsSent();
  const Json::Value recordings =
      JellyfinClient(settings).Send(Request::Get("/LiveTv/Recordings?userId=" + ADMIN_ID)).json;
  ASSERT_EQ(recordings["Items"].size(), 1u);
  EXPECT_EQ(recordings["Items"][0]["UserData"]["PlaybackPositionTicks"], 600 * TICKS_PER_SECOND);
  const std::vector<Json::Value> stops = Reports("Stopped");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0]["MediaSourceId"], RECORDING);
  EXPECT_EQ(stops[0]["PlaySessionId"], session);
  EXPECT_EQ(SessionMember("ItemId"), "");
}

TEST_F(PlaybackReportingTest, ARecordingPlayedToItsEndLeavesItsPlayStateToKodi)
{
  ASSERT_NE(playback->GetRecordingStreamUrl(RECORDING, false, {}), "");
  // Kodi counts the play, which it then writes itself; the stop names no position, which the
  // server would take for a play to the end of its own.
  playback->PlayerStopped(RECORDING, std::nullopt);
  const std::vector<Json::Value> stops = Reports("Stopped");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_FALSE(stops[0].isMember("PositionTicks"));
  EXPECT_EQ(stops[0]["Failed"], true);
  const Json::Value recordings =
      JellyfinClient(settings).Send(Request::Get("/LiveTv/Recordings?userId=" + ADMIN_ID)).json;
  EXPECT_EQ(recordings["Items"][0]["UserData"]["Played"], false);
}

TEST_F(PlaybackReportingTest, ARecordingPlayedPastTheServersIdleLimitKeepsThePositionKodiSaves)
{
  IdleAfterTwoMinutes();
  ASSERT_NE(playback->GetRecordingStreamUrl(RECORDING, false, {}, std::chrono::minutes(30)), "");
  RecordingPlaysFor(10);
  EXPECT_EQ(RecordingUserData()["Played"], false);
  const Json::Value playing = server->Control("GET", "/playingsessions");
  ASSERT_EQ(playing.size(), 1u) << "on the server's dashboard";
  EXPECT_EQ(playing[0]["itemId"], RECORDING);

  playback->PlayerStopped(RECORDING, 600 * TICKS_PER_SECOND);
  const Json::Value userData = RecordingUserData();
  EXPECT_EQ(userData["PlaybackPositionTicks"], 600 * TICKS_PER_SECOND);
  EXPECT_EQ(userData["Played"], false);
}

TEST_F(PlaybackReportingTest, ARecordingKodiStoppedBeforeSavingAPositionGetsNoPlayState)
{
  IdleAfterTwoMinutes();
  ASSERT_NE(playback->GetRecordingStreamUrl(RECORDING, false, {}, std::chrono::minutes(30)), "");
  // Kodi's player stops after two minutes and saves nothing: the add-on cannot tell.
  RecordingPlaysFor(100);

  const Json::Value userData = RecordingUserData();
  EXPECT_EQ(userData["PlaybackPositionTicks"], 0);
  EXPECT_EQ(userData["Played"], false);
  EXPECT_TRUE(server->Control("GET", "/playingsessions").empty());
  for (const Json::Value& checkIn : Reports("Progress"))
  {
    EXPECT_FALSE(checkIn.isMember("PositionTicks"));
    EXPECT_FALSE(checkIn.isMember("PlaySessionId")) << "it would keep a transcode alive";
  }
  const std::vector<Json::Value> stops = Reports("Stopped");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_FALSE(stops[0].isMember("PositionTicks"));
  EXPECT_EQ(stops[0]["Failed"], true);
}

TEST_F(PlaybackReportingTest, ARecordingChecksInForItsLengthAndAnHourAtMost)
{
  const std::pair<std::chrono::minutes, std::chrono::minutes> lengths[] = {
      // (length Kodi lists, minutes after the start when its playback ends)
      {std::chrono::minutes(30), std::chrono::minutes(90)},
      {std::chrono::minutes(0), std::chrono::minutes(540)}, // unknown: the longest
      {std::chrono::hours(20), std::chrono::minutes(540)},
  };
  for (const auto& [length, end] : lengths)
  {
    const size_t stopsBefore = Reports("Stopped").size();
    const size_t checkInsBefore = Reports("Progress").size();
    ASSERT_NE(playback->GetRecordingStreamUrl(RECORDING, false, {}, length), "");
    std::chrono::minutes played(0);
    while (!playback->GetPlaySessionId().empty() && played < std::chrono::hours(24))
    {
      clock->Advance(std::chrono::minutes(5));
      played += std::chrono::minutes(5);
      playback->FollowRecording();
    }
    EXPECT_EQ(played.count(), end.count()) << length.count();
    EXPECT_EQ(Reports("Stopped").size() - stopsBefore, 1u) << length.count();
    EXPECT_EQ(Reports("Progress").size() - checkInsBefore,
              static_cast<size_t>(end / std::chrono::minutes(5) - 1))
        << length.count();
  }
}

TEST_F(PlaybackReportingTest, UrlsOfOtherSchemesAreRefusedAndTheirStreamClosed)
{
  const std::pair<const char*, const char*> answers[] = {
      {"Path", "plugin://plugin.video.anything/play"},
      {"Path", "file:///srv/recordings/a.ts"},
      {"Path", "special://home/a.ts"},
      {"Path", "C:\\recordings\\a.ts"},
      {"TranscodingUrl", "FILE:///srv/a.m3u8"},
      {"TranscodingUrl", "smb://nas/a.m3u8"},
  };
  for (const auto& [member, url] : answers)
  {
    host.ClearLog();
    server->ClearRequests();
    Json::Value answer;
    answer["MediaSources"][0]["Id"] = "ms1";
    answer["MediaSources"][0]["LiveStreamId"] = "lv-refused";
    answer["MediaSources"][0][member] = url;
    answer["PlaySessionId"] = "p-refused";
    AnswerPlaybackInfo(answer);
    EXPECT_EQ(Play(CHANNEL_A), "") << url;
    EXPECT_EQ(host.CountLogLines(ADDON_LOG_ERROR, std::string("The server's ") + member), 1u)
        << url;
    EXPECT_EQ(ClosedStreams(), std::vector<std::string>{"lv-refused"}) << url;
    EXPECT_TRUE(Reports("Start").empty()) << url;
    EXPECT_EQ(playback->GetPlaySessionId(), "") << url;
  }
}

TEST_F(PlaybackReportingTest, StreamsAnEarlierRunLeftOpenAreClosed)
{
  ASSERT_NE(Play(CHANNEL_A), "");
  const std::string leftOpen = SessionMember("PlaySessionId");
  // A day old, and unreadable: removed without asking the server.
  std::ofstream(host.UserPath() + "pending/old.json")
      << R"({"LiveStreamId":"lv-old","PlaySessionId":"old","WrittenAtMs":1767100000000})";
  std::ofstream(host.UserPath() + "pending/broken.json") << "{";

  // The next run, while the server refuses, then accepts, to close the stream.
  playback.reset();
  Playback();
  Fault("POST", "/LiveStreams/Close", StatusFault(500), 1);
  playback->ClosePendingStreams();
  EXPECT_EQ(Pending(), std::vector<std::string>{leftOpen + ".json"});
  EXPECT_EQ(OpenStreams().size(), 1u);
  playback->ClosePendingStreams();
  EXPECT_TRUE(Pending().empty());
  EXPECT_TRUE(OpenStreams().empty());
  EXPECT_EQ(ClosedStreams().size(), 2u);
}

} // namespace
