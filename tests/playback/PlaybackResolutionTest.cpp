// SPDX-License-Identifier: GPL-2.0-or-later
// Playback resolution against the fake server: when the playlist URL plays, what PlaybackInfo is
// asked, which URL each answer leads to, and what the session file then says.
#include "data/Channel.h"
#include "support/Fixtures.h"
#include "support/PlaybackFixture.h"
#include "utilities/StreamUtils.h"

using orvane::data::Channel;
using orvane::playback::ChannelOverrides;
using namespace nivra::test;

namespace
{

// Drives the add-on's playback object with channels and recordings, then checks the URL it returns
// against the requests the fake server recorded and the session file on disk. Live cases go
// through Resolve, which builds a channel from the fixture's settings and asks for its URL;
// recordings call GetRecordingStreamUrl directly. A test either lets the fake server work out its
// own PlaybackInfo answer or puts a fixed one in place with Answer before resolving. Host
// settings, recorded requests and log lines outlive a single case, so loops that count them clear
// them first.
const std::string CHANNEL_ID = PLAYBACK_CHANNEL_ID;
const std::string RECORDING_ID = PLAYBACK_RECORDING_ID;

class PlaybackResolutionTest : public PlaybackTest
{
protected:
  // An empty playlistUrl leaves the server's channel id as the only way to a stream, which forces
  // the PlaybackInfo path.
  Channel ServerChannel(const std::string& playlistUrl = "")
  {
    Channel channel(settings);
    channel.channelName = "Harbour One";
    channel.jellyfinChannelId = CHANNEL_ID;
    channel.playlistStreamUrl = playlistUrl;
    return channel;
  }

  // Properties go on the channel before FromChannel reads it, so a test sets per-channel overrides
  // exactly as playlist properties would arrive. An empty result means nothing can be played.
  std::string Resolve(const std::map<std::string, std::string>& properties = {},
                      const std::string& playlistUrl = "", bool playlistOnly = false)
  {
    // The result is dropped on purpose: the call has to come before the channel is built from
    // settings.
    Playback();
    Channel channel = ServerChannel(playlistUrl);
    channel.properties = properties;
    return Playback().ResolveLivePlayback(channel, ChannelOverrides::FromChannel(channel),
                                          playlistOnly);
  }

  // Takes JSON text, so even an answer meant to be unusable has to be parseable here.
  static void Answer(const std::string& json) { AnswerPlaybackInfo(ParseJson(json)); }

  std::string Token() const { return ADMIN_TOKEN; }
};

TEST_F(PlaybackResolutionTest, PlaylistUrlPlaysUnlessRemuxOrTranscodeIsInForce)
{
  struct Case
  {
    std::string name;
    bool remuxSetting;
    bool transcodeSetting;
    std::map<std::string, std::string> properties;
    bool playlistOnly;
    bool playsPlaylist;
  };
  // The rows pin an order of precedence. A channel property beats the global setting in both
  // directions: "1" for direct play and "0" for remux each bring the playlist URL back while the
  // remux setting is on. A request for the playlist only beats even the full transcode setting.
  const Case cases[] = {
      {"built-in switches", false, false, {}, false, true},
      {"remux setting", true, false, {}, false, false},
      {"remux setting, channel forces direct play",
       true,
       false,
       {{"nivra-force-direct-play", "1"}},
       false,
       true},
      {"full transcode setting", false, true, {}, false, false},
      {"channel asks for remux", false, false, {{"nivra-force-remux", "yes"}}, false, false},
      {"channel refuses the remux setting", true, false, {{"nivra-force-remux", "0"}}, false, true},
      {"catch-up asks for the playlist only", false, true, {}, true, true},
  };
  for (const Case& c : cases)
  {
    // The two keys differ only in their ending: forceTranscode is the remux switch,
    // forceTranscoding the full transcode. Swapping them would mix up the rows.
    host.SetBool("forceTranscode", c.remuxSetting);
    host.SetBool("forceTranscoding", c.transcodeSetting);
    // Dropping the object makes the next Playback() call start afresh under the switches just set,
    // with nothing carried over from the previous row.
    playback.reset();
    // Without this the request count below would add up over the rows instead of being 0 or 1 for
    // each.
    server->ClearRequests();

    const std::string url =
        Resolve(c.properties, "http://localhost:9/live/one.m3u8", c.playlistOnly);

    const size_t infoRequests = Received("POST", "/Items/" + CHANNEL_ID + "/PlaybackInfo").size();
    if (c.playsPlaylist)
    {
      // The loopback host of the playlist URL becomes the server's host.
      EXPECT_EQ(url, "http://127.0.0.1:9/live/one.m3u8") << c.name;
      EXPECT_EQ(infoRequests, 0u) << c.name;
    }
    else
    {
      // rfind with position 0 can only match at the start, so this is a "starts with" test. The
      // full URL depends on the stream the server opens, so only its origin is checked.
      EXPECT_EQ(url.rfind(server->BaseUrl() + "/", 0), 0u) << c.name << ": " << url;
      EXPECT_EQ(infoRequests, 1u) << c.name;
    }
  }
}

TEST_F(PlaybackResolutionTest, NothingToPlayWithoutPlaylistUrlOrServerChannel)
{
  Playback();
  // This channel gets neither a playlist URL nor a server id, so both sources of a URL are
  // missing.
  Channel orphan(settings);
  EXPECT_EQ(Playback().ResolveLivePlayback(orphan, {}, false), "");

  // Catch-up without a playlist URL gets nothing and leaves the current playback alone.
  ASSERT_NE(Resolve(), "");
  const std::string playSession = Playback().GetPlaySessionId();
  ASSERT_FALSE(playSession.empty());
  EXPECT_EQ(Resolve({}, "", true), "");
  EXPECT_EQ(Playback().GetPlaySessionId(), playSession);
  // Still the one request from the first Resolve: the catch-up call never reached PlaybackInfo.
  // The single open live stream below shows that it closed or opened nothing either.
  EXPECT_EQ(Received("POST", "/Items/" + CHANNEL_ID + "/PlaybackInfo").size(), 1u);
  EXPECT_EQ(server->Control("GET", "/livestreams").size(), 1u);
}

TEST_F(PlaybackResolutionTest, DirectPlayOfAnOpenedLiveStreamAndItsSessionFile)
{
  const std::string url = Resolve();

  const auto requests = Received("POST", "/Items/" + CHANNEL_ID + "/PlaybackInfo");
  ASSERT_EQ(requests.size(), 1u);
  const Json::Value body = ParseJson(requests[0]["body"].asString());
  Json::Value expectedBody;
  expectedBody["UserId"] = ADMIN_ID;
  expectedBody["DeviceProfile"] = DeviceProfile({});
  expectedBody["AutoOpenLiveStream"] = true;
  // Whole objects are compared, so an extra field in the request fails the test just as a missing
  // one does.
  EXPECT_EQ(body, expectedBody);

  const Json::Value streams = server->Control("GET", "/livestreams");
  // Has to stop the test on failure, since the first element is read next.
  ASSERT_EQ(streams.size(), 1u) << streams.toStyledString();
  const Json::Value stream = streams[0];
  const std::string liveStreamId = stream["liveStreamId"].asString();
  const std::string playSessionId = stream["playSessionId"].asString();
  // The opened stream's file on the server; the player gets the token in a header.
  EXPECT_EQ(url, server->BaseUrl() + "/LiveTv/LiveStreamFiles/" + stream["fileId"].asString() +
                     "/stream.ts");

  // Compared as text, so key order, the absence of spaces and the fixed WrittenAtMs all count. The
  // media source id is the part of the live stream id after its last underscore: "x_y_abc" would
  // give "abc". With no underscore, rfind returns npos, adding 1 wraps to 0, and the whole id is
  // used.
  const std::string expectedSession =
      R"({"BaseUrl":")" + server->BaseUrl() + R"(","InProgress":false,"ItemId":")" + CHANNEL_ID +
      R"(","LiveStreamId":")" + liveStreamId + R"(","MediaSourceId":")" +
      stream["liveStreamId"].asString().substr(liveStreamId.rfind('_') + 1) +
      R"(","PlayMethod":"DirectPlay","PlaySessionId":")" + playSessionId +
      R"(","WrittenAtMs":1767225600123})";
  EXPECT_EQ(SessionFile(), expectedSession);
  // The same record is also kept under pending/, named after its play session.
  EXPECT_EQ(ReadWholeFile(host.UserPath() + "pending/" + playSessionId + ".json"), expectedSession);
  // The session file is plain text on disk, so the access token must not end up in it.
  EXPECT_EQ(SessionFile().find(Token()), std::string::npos);
  EXPECT_EQ(Playback().GetPlayingItemId(), CHANNEL_ID);
}

TEST_F(PlaybackResolutionTest, TranscodingUrlsOfEachServerVersion)
{
  // 8 Mbit/s: direct play is off, the server transcodes.
  host.SetInt("maxStreamingBitrate", 4);
  struct Case
  {
    std::string version;
    std::string inputStream;
    std::string playlist;
  };
  // The inputstream property decides between live.m3u8 and master.m3u8. The start of the query is
  // pinned too: "?&" on 10.11, a plain "?" on 10.10.
  const Case cases[] = {
      {"10.11", "", "/live.m3u8?&DeviceId"},
      {"10.11", "inputstream.adaptive", "/master.m3u8?&DeviceId"},
      {"10.10", "", "/live.m3u8?DeviceId"},
  };
  for (const Case& c : cases)
  {
    server->SetVersion(c.version);
    std::map<std::string, std::string> properties;
    if (!c.inputStream.empty())
      properties["inputstream"] = c.inputStream;
    const std::string url = Resolve(properties);

    const std::string label = c.version + " " + c.inputStream;
    // The transcoding path carries the id in its dashed form, so it is spelled out here instead of
    // being taken from CHANNEL_ID.
    const std::string dashed = "c1a55e00-0000-0000-0000-00000000c0de";
    EXPECT_EQ(url.rfind(server->BaseUrl() + "/videos/" + dashed + c.playlist, 0), 0u)
        << label << ": " << url;
    // The server's bitrates give way to the split of the limit.
    EXPECT_NE(url.find("&VideoBitrate=7616000&AudioBitrate=384000"), std::string::npos) << url;
    // The limit covers both streams together: 7616000 for video plus 384000 for audio makes
    // 8000000. A leftover 7808000 would mean the server's own video rate had survived.
    EXPECT_EQ(url.find("VideoBitrate=7808000"), std::string::npos) << url;
    // The server's token parameter (ApiKey on 10.11, api_key before) is gone with its value;
    // the parameters around it stay.
    EXPECT_EQ(url.find(Token()), std::string::npos) << label << ": " << url;
    // Leaving out the first letter lets one search catch both "api_key=" and "Api_key="; the next
    // line does the same for "apiKey=" and "ApiKey=".
    EXPECT_EQ(url.find("pi_key="), std::string::npos) << label << ": " << url;
    EXPECT_EQ(url.find("piKey="), std::string::npos) << label << ": " << url;
    EXPECT_NE(url.find("&PlaySessionId="), std::string::npos) << label << ": " << url;
    EXPECT_NE(url.find("&LiveStreamId="), std::string::npos) << label << ": " << url;
    EXPECT_NE(SessionFile().find(R"("PlayMethod":"Transcode")"), std::string::npos) << label;
  }
}

// Kodi cuts stream property values at 1023 bytes. Transcoding URLs as the server writes them,
// rewritten for a full transcode (the longest form) on a long base URL, with the header part
// that carries the token to Kodi's player, stay below that.
TEST_F(PlaybackResolutionTest, RealisticTranscodingUrlsFitKodisLimit)
{
  const std::string longBase = "https://jellyfin-living-room.example.home.arpa:8920";
  std::vector<std::pair<std::string, std::string>> answers; // (source, TranscodingUrl)
  answers.emplace_back(
      "saved server answer",
      ParseJson(
          ReadFixture("fixtures/jellyfin-api/examples/items-playbackinfo-livetv-transcode.json"))
          ["MediaSources"][0]["TranscodingUrl"]
              .asString());
  // The fake server's answers to the add-on's own request for a full transcode.
  ChannelOverrides fullTranscode;
  fullTranscode.forceFullTranscode = true;
  Json::Value body;
  body["UserId"] = ADMIN_ID;
  body["DeviceProfile"] = DeviceProfile(fullTranscode);
  body["AutoOpenLiveStream"] = true;
  for (const char* version : {"10.11", "10.10"})
  {
    // The server is asked directly, not through the playback object, to get the raw TranscodingUrl
    // that the loop below then rewrites.
    server->SetVersion(version);
    const auto answer = server->Api("POST", "/Items/" + CHANNEL_ID + "/PlaybackInfo", Token(),
                                    Json::writeString(Json::StreamWriterBuilder(), body));
    answers.emplace_back(version,
                         ParseJson(answer.body)["MediaSources"][0]["TranscodingUrl"].asString());
  }
  for (const auto& [source, transcodingUrl] : answers)
  {
    // An empty URL would pass the length check without proving anything.
    ASSERT_FALSE(transcodingUrl.empty()) << source;
    // The header is added before measuring because it shares the property value with the URL and
    // counts towards the same limit.
    const std::string url = orvane::utilities::StreamUtils::AddHeaderToStreamUrl(
        Playback().PostProcessTranscodingUrl(longBase, transcodingUrl, false, true, false),
        "Authorization", "MediaBrowser Token=\"" + Token() + "\"");
    // Puts the actual length in the test report, so the remaining room can be seen even when the
    // test passes.
    RecordProperty(source + " length", static_cast<int>(url.size()));
    EXPECT_LE(url.size(), 1023u) << source << ": " << url;
  }
}

TEST_F(PlaybackResolutionTest, UrlsBuiltFromTheFirstMediaSource)
{
  const std::string base = server->BaseUrl();
  struct Case
  {
    std::string name;
    std::string answer;
    std::string url;
  };
  const Case cases[] = {
      {"first of two sources",
       R"({"MediaSources": [{"Id": "a", "Path": ")" + base +
           R"(/LiveTv/LiveStreamFiles/f1/stream.ts"},
                            {"Id": "b", "Path": ")" +
           base + R"(/other.ts"}], "PlaySessionId": "p"})",
       base + "/LiveTv/LiveStreamFiles/f1/stream.ts"},
      {"loopback stream file on another port moves onto the server",
       R"({"MediaSources": [{"Id": "a", "Path": "http://localhost:1/LiveTv/LiveStreamFiles/f1/stream.ts"}]})",
       base + "/LiveTv/LiveStreamFiles/f1/stream.ts"},
      {"another origin keeps its own key",
       R"({"MediaSources": [{"Id": "a", "Path": "http://127.0.0.2:5000/tuner/1.ts?api_key=k"}]})",
       "http://127.0.0.1:5000/tuner/1.ts?api_key=k"},
      {"another origin never gets the server's token",
       R"({"MediaSources": [{"Id": "a", "Path": "http://127.0.0.2:5000/tuner/1.ts?ApiKey=)" +
           Token() + R"(&a=1"}]})",
       "http://127.0.0.1:5000/tuner/1.ts?a=1"},
      {"the server's token parameters go, in any letter case",
       R"({"MediaSources": [{"Id": "a", "Path": ")" + base +
           R"(/x.ts?api_key=t&a=1&APIKEY=t&ApiKey=t#f"}]})",
       base + "/x.ts?a=1#f"},
      {"no path: the live playlist, ids encoded",
       R"({"MediaSources": [{"Id": "ms 1", "LiveStreamId": "ls/1"}], "PlaySessionId": "p"})",
       base + "/Videos/" + CHANNEL_ID + "/live.m3u8?LiveStreamId=ls%2f1&MediaSourceId=ms%201"},
  };
  for (const Case& c : cases)
  {
    Answer(c.answer);
    EXPECT_EQ(Resolve(), c.url) << c.name;
  }
}

TEST_F(PlaybackResolutionTest, FailedAnswersGiveNoUrlAndForgetThePlayback)
{
  // A playback has to succeed first, so that there is a play session to forget and a session file
  // that must stay unchanged.
  ASSERT_NE(Resolve(), "");
  const std::string sessionBefore = SessionFile();
  struct Case
  {
    std::string name;
    std::string answer;
    std::string log;
  };
  // "busy" is valid JSON but not an object, and is expected to be logged as a parse error. A
  // source that is a string counts as no source at all.
  const Case cases[] = {
      {"no media source", R"({"MediaSources": [], "ErrorCode": "NoCompatibleStream"})",
       "PlaybackInfo returned no media sources for item " + CHANNEL_ID},
      {"not an answer", R"("busy")", "Send - JSON parse error"},
      {"a source of the wrong type", R"({"MediaSources": ["text"], "PlaySessionId": "p"})",
       "PlaybackInfo returned no media sources for item"},
  };
  for (const Case& c : cases)
  {
    // Makes the expected count of one error line apply to this row alone.
    host.ClearLog();
    Answer(c.answer);
    EXPECT_EQ(Resolve(), "") << c.name;
    EXPECT_EQ(host.CountLogLines(ADDON_LOG_ERROR, c.log), 1u) << c.name;
    EXPECT_EQ(Playback().GetPlaySessionId(), "") << c.name;
  }
  // The file keeps describing the last playback that started.
  EXPECT_EQ(SessionFile(), sessionBefore);
}

TEST_F(PlaybackResolutionTest, Recordings)
{
  const std::string base = server->BaseUrl();
  // Finished: played whole, from the static stream.
  EXPECT_EQ(Playback().GetRecordingStreamUrl(RECORDING_ID, false, {}),
            base + "/Videos/" + RECORDING_ID + "/stream?static=true");
  auto requests = Received("POST", "/Items/" + RECORDING_ID + "/PlaybackInfo");
  ASSERT_EQ(requests.size(), 1u);
  Json::Value profile = ParseJson(requests[0]["body"].asString())["DeviceProfile"];
  Json::Value expected = DeviceProfile({});
  // Recordings ask for the live profile with one change, MinSegments. It is the string "3", and a
  // number would not compare equal.
  for (Json::Value& transcoding : expected["TranscodingProfiles"])
    transcoding["MinSegments"] = "3";
  EXPECT_EQ(profile, expected);
  EXPECT_NE(SessionFile().find(R"("InProgress":false,"ItemId":")" + RECORDING_ID),
            std::string::npos);

  // Still being written: remuxed segments through the master playlist, never played whole.
  ChannelOverrides directPlay;
  // Direct play is requested on purpose, to show that a recording in progress overrides it.
  directPlay.forceDirectPlay = true;
  const std::string url = Playback().GetRecordingStreamUrl(RECORDING_ID, true, directPlay);
  EXPECT_EQ(url.rfind(base + "/videos/4ec00000-0000-0000-0000-00000000beef/master.m3u8?", 0), 0u)
      << url;
  requests = Received("POST", "/Items/" + RECORDING_ID + "/PlaybackInfo");
  // Requests were not cleared since the finished recording, so the new one is the second, at index
  // 1.
  ASSERT_EQ(requests.size(), 2u);
  profile = ParseJson(requests[1]["body"].asString())["DeviceProfile"];
  // The expected profile is that of a forced remux, although the call asked for direct play.
  ChannelOverrides remux;
  remux.forceRemux = true;
  remux.forceDirectPlay = false;
  expected = DeviceProfile(remux);
  // Must be an explicit empty array: a null or missing value does not compare equal to one in
  // JsonCpp.
  expected["DirectPlayProfiles"] = Json::Value(Json::arrayValue);
  for (Json::Value& transcoding : expected["TranscodingProfiles"])
    transcoding["MinSegments"] = "3";
  EXPECT_EQ(profile, expected);
  EXPECT_NE(SessionFile().find(R"("InProgress":true)"), std::string::npos);
  EXPECT_NE(SessionFile().find(R"("PlayMethod":"Transcode")"), std::string::npos);
}

} // namespace
