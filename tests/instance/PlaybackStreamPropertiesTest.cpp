// SPDX-License-Identifier: GPL-2.0-or-later
// The stream properties Kodi receives for live channels and guide entries, through the dev kit's
// glue into an array of Kodi's size, for every row of the property tables.
#include "LoopbackServer.h"
#include "Orvane.h"
#include "TestClock.h"
#include "channels/M3UParser.h"
#include "jellyfin/ServerTime.h"
#include "playback/StreamProperties.h"
#include "support/FakeServerFixture.h"
#include "support/KodiHeaders.h"
#include "utilities/WebUtils.h"

#include <fstream>
#include <functional>
#include <thread>

using namespace nivra::test;
using Properties = std::vector<std::pair<std::string, std::string>>;

namespace
{

const std::string SERVER_CHANNEL = "a3000000000000000000000000000001";
const std::string PLAYLIST_CHANNEL = "a3000000000000000000000000000002";
const std::string CATCHUP_CHANNEL = "a3000000000000000000000000000003";
const std::string TS_CHANNEL = "a3000000000000000000000000000004";
const std::string RECORDED_PROGRAMME = "a3000000000000000000000000000099";
constexpr time_t NOW = 1767225600;
constexpr time_t HOUR = 3600;
const std::string FFD = "inputstream.ffmpegdirect";
const std::string ISA = "inputstream.adaptive";
// The header Kodi's players send with the server's streams, as Kodi decodes it, and as the add-on
// encodes it for Kodi.
const std::pair<std::string, std::string> CREDENTIAL = {"Authorization", "MediaBrowser Token=\"" +
                                                                             ADMIN_TOKEN + "\""};
const std::string CREDENTIAL_OPTION =
    "Authorization=MediaBrowser%20Token%3d%22" + ADMIN_TOKEN + "%22";

class PlaybackStreamPropertiesTest : public FakeServerTest
{
protected:
  void SetUp() override
  {
    FakeServerTest::SetUp();
    Json::Value scenario = Scenario();
    scenario["channels"] = ParseJson(R"([
      {"id": ")" + SERVER_CHANNEL + R"(", "name": "Server One", "number": "1"},
      {"id": ")" + PLAYLIST_CHANNEL + R"(", "name": "Playlist Two", "number": "2"},
      {"id": ")" + CATCHUP_CHANNEL + R"(", "name": "Catchup Three", "number": "3"},
      {"id": ")" + TS_CHANNEL + R"(", "name": "Transport Four", "number": "4"}])");
    server->LoadScenario(scenario);
    StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
    host.SetBool("catchupEnabled", true);
    host.SetAddonAvailable(FFD, "20.5.0", true);
    WritePlaylist("");
  }

  // The reference playlist: three of the channels, with extra lines for "Playlist Two".
  void WritePlaylist(const std::string& playlistTwoLines)
  {
    const std::string path = host.UserPath() + "reference.m3u";
    std::ofstream(path) << "#EXTM3U\n"
                        << "#EXTINF:-1,Playlist Two\n"
                        << "#KODIPROP:inputstream.ffmpegdirect.open_mode=curl\n"
                        << "#KODIPROP:nivra-bitrate-limit=8000\n"
                        << playlistTwoLines << "http://localhost:9/two/index.m3u8\n"
                        << "#EXTINF:-1 catchup=\"shift\" catchup-days=\"1\",Catchup Three\n"
                        << "http://127.0.0.1:9/three/index.m3u8\n"
                        << "#EXTINF:-1,Transport Four\n"
                        << TransportFourUrl() << "\n";
    host.SetBool("referencePlaylistEnabled", true);
    host.SetInt("referencePlaylistPathType", 0);
    host.SetString("referencePlaylistPath", path);
  }

  // On another port whose number begins with the server's: not the server's stream.
  static std::string TransportFourUrl() { return server->BaseUrl() + "0/four/stream?at={lutc}"; }

  void Connect()
  {
    instance.reset();
    info = std::make_unique<kodi::addon::IInstanceInfo>(kodi.Struct());
    instance = std::make_unique<orvane::Orvane>(*info, orvane::recordings::TimerTiming{},
                                                testhost::TestClock::At(NOW));
    ASSERT_TRUE(instance->ConnectionEstablished());
    kodi.GetChannels(false);
    for (const PVR_CHANNEL& channel : kodi.Record().channels)
      channels[channel.strChannelName] = channel;
  }

  testhost::PvrInstance::StreamProperties Live(const std::string& name)
  {
    return kodi.GetChannelStreamProperties(channels.at(name));
  }

  EPG_TAG Tag(const std::string& channel, time_t start, time_t end)
  {
    EPG_TAG tag{};
    tag.iUniqueBroadcastId = 77;
    tag.iUniqueChannelId = channels.at(channel).iUniqueId;
    tag.strTitle = "Evening News";
    tag.startTime = start;
    tag.endTime = end;
    return tag;
  }

  // The play session of the resolver's current playback, as the session file names it.
  std::string PlaySession() const
  {
    std::ifstream in(host.UserPath() + "session.json");
    std::stringstream text;
    text << in.rdbuf();
    return ParseJson(text.str())["PlaySessionId"].asString();
  }

  testhost::PvrInstance kodi;
  std::unique_ptr<kodi::addon::IInstanceInfo> info;
  std::unique_ptr<orvane::Orvane> instance;
  std::map<std::string, PVR_CHANNEL> channels;
};

TEST_F(PlaybackStreamPropertiesTest, ServerUrlForEachInputStreamChoice)
{
  struct Case
  {
    std::string name;
    int inputStream;
    bool timeshift;
    Properties inputStreamProperties;
  };
  // The token goes in a header: in the URL's header part, or in inputstream.adaptive's header
  // properties, never in the URL itself.
  const Case cases[] = {
      {"ffmpegdirect with timeshift",
       0,
       true,
       {{"inputstream", FFD},
        {FFD + ".manifest_type", "hls"},
        {FFD + ".is_realtime_stream", "true"},
        {FFD + ".stream_mode", "timeshift"}}},
      {"ffmpegdirect",
       0,
       false,
       {{"inputstream", FFD},
        {FFD + ".manifest_type", "hls"},
        {FFD + ".is_realtime_stream", "true"}}},
      {"adaptive",
       1,
       true,
       {{"inputstream", ISA},
        {ISA + ".manifest_type", "hls"},
        {ISA + ".manifest_headers", CREDENTIAL_OPTION},
        {ISA + ".stream_headers", CREDENTIAL_OPTION}}},
      {"neither", 2, true, {}},
  };
  for (const Case& c : cases)
  {
    host.SetInt("inputStream", c.inputStream);
    host.SetBool("timeshiftEnabled", c.timeshift);
    Connect();
    const auto answer = Live("Server One");
    ASSERT_EQ(answer.error, PVR_ERROR_NO_ERROR) << c.name;
    ASSERT_FALSE(answer.properties.empty());
    const std::string url = answer.properties[0].second;
    const std::string stream = url.substr(0, url.find('|'));
    const bool adaptive = c.inputStream == 1;
    Properties expected = {{"streamurl", adaptive ? stream : stream + "|" + CREDENTIAL_OPTION},
                           {"mimetype", "application/x-mpegURL"}};
    expected.insert(expected.end(), c.inputStreamProperties.begin(), c.inputStreamProperties.end());
    expected.emplace_back("pvr.nivra.playsessionid", PlaySession());
    EXPECT_EQ(answer.properties, expected) << c.name;
    EXPECT_EQ(stream.rfind(server->BaseUrl() + "/LiveTv/LiveStreamFiles/", 0), 0u) << url;
    EXPECT_EQ(stream.find(ADMIN_TOKEN), std::string::npos) << url;
  }
}

TEST_F(PlaybackStreamPropertiesTest, PlaylistUrlTypedByItsUrlWithTheChannelsProperties)
{
  host.SetInt("inputStream", 1);
  WritePlaylist("#KODIPROP:inputstream=inputstream.adaptive\n"
                "#KODIPROP:inputstream.adaptive.stream_headers=X-Id=1\n");
  Connect();

  auto answer = Live("Playlist Two");
  ASSERT_EQ(answer.error, PVR_ERROR_NO_ERROR);
  // The channel's input stream is not repeated; its other Kodi properties follow in name order;
  // its own "nivra-" options never reach Kodi.
  const Properties expected = {
      {"streamurl", "http://127.0.0.1:9/two/index.m3u8"},
      {"mimetype", "application/x-mpegURL"},
      {"inputstream", "inputstream.adaptive"},
      {"inputstream.adaptive.manifest_type", "hls"},
      {"inputstream.adaptive.stream_headers", "X-Id=1"},
      {FFD + ".open_mode", "curl"},
      {"pvr.nivra.playsessionid", PlaySession()},
  };
  EXPECT_EQ(answer.properties, expected);
  EXPECT_EQ(PlaySession().rfind(PLAYLIST_CHANNEL + "-", 0), 0u);
  EXPECT_TRUE(Received("POST").empty());

  // A stream of no known type with a "now" placeholder, filled: no MIME or manifest type, even
  // though its address starts with the server's.
  answer = Live("Transport Four");
  ASSERT_EQ(answer.error, PVR_ERROR_NO_ERROR);
  std::string url = TransportFourUrl();
  url.replace(url.find("{lutc}"), 6, std::to_string(NOW));
  EXPECT_EQ(answer.properties, (Properties{{"streamurl", url},
                                           {"inputstream", "inputstream.adaptive"},
                                           {"pvr.nivra.playsessionid", PlaySession()}}));
}

TEST_F(PlaybackStreamPropertiesTest, UnknownChannelOrUnresolvedUrlIsAServerError)
{
  Connect();
  PVR_CHANNEL unknown{};
  unknown.iUniqueId = 12345;
  auto answer = kodi.GetChannelStreamProperties(unknown);
  EXPECT_EQ(answer.error, PVR_ERROR_SERVER_ERROR);

  Fault("POST", "/Items/*/PlaybackInfo", StatusFault(500));
  answer = Live("Server One");
  EXPECT_EQ(answer.error, PVR_ERROR_SERVER_ERROR);
  EXPECT_TRUE(answer.properties.empty());
  // The failed request is the error; the call adds what it meant.
  EXPECT_EQ(host.CountLogLines(ADDON_LOG_WARNING, "Failed to resolve stream URL"), 1u);
}

TEST_F(PlaybackStreamPropertiesTest, PastGuideEntryOfACatchupChannel)
{
  Connect();
  const time_t start = NOW - 3 * HOUR;
  const auto answer = kodi.GetEPGTagStreamProperties(Tag("Catchup Three", start, start + HOUR));
  ASSERT_EQ(answer.error, PVR_ERROR_NO_ERROR);
  const std::string P = FFD + ".";
  const std::string url = "http://127.0.0.1:9/three/index.m3u8?utc=" + std::to_string(start) +
                          "&lutc=" + std::to_string(NOW);
  const Properties expected = {
      {"streamurl", url},
      {"mimetype", "application/x-mpegURL"},
      {"inputstream", FFD},
      {P + "manifest_type", "hls"},
      {"epgplaybackaslive", "false"},
      {P + "catchup_buffer_end_time", std::to_string(start + HOUR + 900)},
      {P + "catchup_buffer_offset", "300"},
      {P + "catchup_buffer_start_time", std::to_string(start - 300)},
      {P + "catchup_granularity", "1"},
      {P + "catchup_terminates", "true"},
      {P + "catchup_url_format_string",
       "http://127.0.0.1:9/three/index.m3u8?utc={utc}&lutc={lutc}"},
      {P + "default_url", "http://127.0.0.1:9/three/index.m3u8"},
      {P + "is_realtime_stream", "true"},
      {P + "playback_as_live", "false"},
      {P + "stream_mode", "catchup"},
      {P + "timezone_shift", "0"},
      {"pvr.nivra.playsessionid", PlaySession()},
  };
  EXPECT_EQ(answer.properties, expected);
  EXPECT_TRUE(Received("POST").empty());
}

TEST_F(PlaybackStreamPropertiesTest, GuideEntryAsLiveRoutesTheNextLiveRequestThroughCatchup)
{
  host.SetBool("catchupPlayEpgAsLive", true);
  Connect();
  const time_t start = NOW - 3 * HOUR;
  ASSERT_EQ(kodi.GetEPGTagStreamProperties(Tag("Catchup Three", start, start + HOUR)).error,
            PVR_ERROR_NO_ERROR);

  auto answer = Live("Catchup Three");
  ASSERT_EQ(answer.error, PVR_ERROR_NO_ERROR);
  std::map<std::string, std::string> byName(answer.properties.begin(), answer.properties.end());
  EXPECT_EQ(answer.properties[0].second,
            "http://127.0.0.1:9/three/index.m3u8?utc=" + std::to_string(start) +
                "&lutc=" + std::to_string(NOW));
  EXPECT_EQ(answer.properties[2], (std::pair<std::string, std::string>{"inputstream", FFD}));
  EXPECT_EQ(byName[FFD + ".playback_as_live"], "true");
  EXPECT_EQ(byName[FFD + ".catchup_buffer_start_time"], std::to_string(NOW - 86400));
  EXPECT_EQ(answer.properties.back().first, "pvr.nivra.playsessionid");
  EXPECT_TRUE(Received("POST").empty());

  // That request cleared the route: the next one is live again.
  answer = Live("Catchup Three");
  ASSERT_EQ(answer.error, PVR_ERROR_NO_ERROR);
  EXPECT_EQ(answer.properties[0].second, "http://127.0.0.1:9/three/index.m3u8");
}

TEST_F(PlaybackStreamPropertiesTest, GuideEntryBeingRecordedPlaysTheRecording)
{
  Json::Value scenario = Scenario();
  scenario["channels"] = ParseJson(R"([
      {"id": ")" + CATCHUP_CHANNEL +
                                   R"(", "name": "Catchup Three", "number": "3"}])");
  scenario["programmes"] = ParseJson(R"([{"id": ")" + RECORDED_PROGRAMME +
                                     R"(", "channel": "3", "title": "Evening News",
                                     "start": "now-10m", "end": "now+50m"}])");
  scenario["recordings"] = ParseJson(R"([{"programme": {"channel": "3", "at": "now"},
                                          "inProgress": true}])");
  server->LoadScenario(scenario);
  host.SetBool("catchupOnlyOnFinishedProgrammes", true);
  // The recording is tried first: catch-up's input stream is not needed for it.
  host.SetAddonAvailable(FFD, "20.5.0", false);
  Connect();

  EPG_TAG tag = Tag("Catchup Three", NOW - 600, NOW + 3000);
  tag.iUniqueBroadcastId = orvane::jellyfin::GenerateUid(RECORDED_PROGRAMME);
  const auto answer = kodi.GetEPGTagStreamProperties(tag);
  ASSERT_EQ(answer.error, PVR_ERROR_NO_ERROR);
  ASSERT_EQ(answer.properties.size(), 3u);
  // Still being written: remuxed through the server, played as a real-time stream.
  EXPECT_EQ(answer.properties[0].first, "streamurl");
  EXPECT_EQ(answer.properties[0].second.rfind(server->BaseUrl() + "/videos/", 0), 0u)
      << answer.properties[0].second;
  EXPECT_EQ(answer.properties[1],
            (std::pair<std::string, std::string>{"isrealtimestream", "true"}));
  EXPECT_EQ(answer.properties[2],
            (std::pair<std::string, std::string>{"pvr.nivra.playsessionid", PlaySession()}));
  EXPECT_TRUE(Shown().empty());

  // Running, so not playable as catch-up; playable as the recording.
  bool playable = false;
  EXPECT_EQ(kodi.ToAddon().IsEPGTagPlayable(kodi.Pvr(), &tag, &playable), PVR_ERROR_NO_ERROR);
  EXPECT_TRUE(playable);
}

TEST_F(PlaybackStreamPropertiesTest, GuideEntriesThatCannotPlay)
{
  Connect();
  const time_t start = NOW - 3 * HOUR;
  // A channel without catch-up: no notification.
  EXPECT_EQ(kodi.GetEPGTagStreamProperties(Tag("Playlist Two", start, start + HOUR)).error,
            PVR_ERROR_FAILED);
  EXPECT_TRUE(Shown().empty());

  host.SetAddonAvailable(FFD, "20.5.0", false);
  EXPECT_EQ(kodi.GetEPGTagStreamProperties(Tag("Catchup Three", start, start + HOUR)).error,
            PVR_ERROR_FAILED);
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_EQ(host.CountLogLines(ADDON_LOG_ERROR, "Catchup needs inputstream.ffmpegdirect installed "
                                                "and enabled"),
            1u);
}

TEST_F(PlaybackStreamPropertiesTest, PlayableAndRecordableGuideEntries)
{
  WritePlaylist("#KODIPROP:nivra-disable-pvr=true\n");
  host.SetBool("catchupOnlyOnFinishedProgrammes", true);
  Connect();
  struct Case
  {
    std::string channel;
    time_t start;
    time_t end;
    bool playable;
  };
  const Case cases[] = {
      {"Catchup Three", NOW - 3 * HOUR, NOW - 2 * HOUR, true},
      {"Catchup Three", NOW - 86400, NOW - 86400 + HOUR, true},
      {"Catchup Three", NOW - 86400 - 1, NOW - 86400 + HOUR, false}, // before the window
      {"Catchup Three", NOW - HOUR, NOW + HOUR, false},              // still running
      {"Catchup Three", NOW + HOUR, NOW + 2 * HOUR, false},
      {"Playlist Two", NOW - 3 * HOUR, NOW - 2 * HOUR, false}, // no catch-up
  };
  for (const Case& c : cases)
  {
    const EPG_TAG tag = Tag(c.channel, c.start, c.end);
    bool playable = !c.playable;
    EXPECT_EQ(kodi.ToAddon().IsEPGTagPlayable(kodi.Pvr(), &tag, &playable), PVR_ERROR_NO_ERROR);
    EXPECT_EQ(playable, c.playable) << c.channel << " " << c.start - NOW;
  }

  const std::pair<std::string, bool> recordable[] = {{"Playlist Two", false},
                                                     {"Catchup Three", true}};
  for (const auto& [channel, expected] : recordable)
  {
    const EPG_TAG tag = Tag(channel, NOW, NOW + HOUR);
    bool isRecordable = !expected;
    EXPECT_EQ(kodi.ToAddon().IsEPGTagRecordable(kodi.Pvr(), &tag, &isRecordable),
              PVR_ERROR_NO_ERROR);
    EXPECT_EQ(isRecordable, expected) << channel;
  }
}

TEST_F(PlaybackStreamPropertiesTest, DisablingPvrTakesExactlyTrue)
{
  WritePlaylist("#KODIPROP:nivra-disable-pvr=True\n");
  Connect();
  const EPG_TAG tag = Tag("Playlist Two", NOW, NOW + HOUR);
  bool isRecordable = false;
  EXPECT_EQ(kodi.ToAddon().IsEPGTagRecordable(kodi.Pvr(), &tag, &isRecordable), PVR_ERROR_NO_ERROR);
  EXPECT_TRUE(isRecordable);
}

TEST_F(PlaybackStreamPropertiesTest, KodisLimitsAreKeptAndReported)
{
  std::string many;
  for (int i = 10; i < 50; ++i)
    many += "#KODIPROP:" + FFD + ".x" + std::to_string(i) + "=v\n";
  WritePlaylist(many);
  Connect();

  auto answer = Live("Playlist Two");
  ASSERT_EQ(answer.error, PVR_ERROR_NO_ERROR);
  EXPECT_FALSE(answer.overflow);
  EXPECT_EQ(answer.properties.size(), 30u);
  EXPECT_EQ(answer.properties.back().first, "pvr.nivra.playsessionid");
  EXPECT_GE(host.CountLogLines(ADDON_LOG_ERROR, "Kodi takes 30 stream properties"), 1u);

  // A URL Kodi would cut: handed over, with an error naming it (its secrets redacted).
  const std::string longPath(1100, 'a');
  Json::Value answerBody;
  answerBody["MediaSources"][0]["Id"] = "m";
  answerBody["MediaSources"][0]["Path"] = server->BaseUrl() + "/" + longPath;
  answerBody["PlaySessionId"] = "p";
  Fault("POST", "/Items/*/PlaybackInfo", BodyFault(answerBody), 1);
  host.ClearLog();
  answer = Live("Server One");
  ASSERT_EQ(answer.error, PVR_ERROR_NO_ERROR);
  EXPECT_EQ(answer.properties[0].second.size(), 1023u);
  EXPECT_EQ(host.CountLogLines(ADDON_LOG_ERROR, "Stream property streamurl is " +
                                                    std::to_string(server->BaseUrl().size() + 1101 +
                                                                   1 + CREDENTIAL_OPTION.size()) +
                                                    " bytes long; Kodi cuts it at 1023"),
            1u);
  EXPECT_EQ(host.CountLogLines(ADDON_LOG_ERROR, "|Authorization=REDACTED"), 1u);
  EXPECT_EQ(host.CountLogLines(ADDON_LOG_ERROR, ADMIN_TOKEN), 0u);
}

// Kodi and its input streams log the URLs they open: on every way a stream plays, the token is in
// no URL, only in the header that Kodi's player, ffmpegdirect or inputstream.adaptive sends.
TEST_F(PlaybackStreamPropertiesTest, TheTokenTravelsOnlyInHeaders)
{
  const std::string finishedId = "a3000000000000000000000000000077";
  Json::Value scenario = Scenario();
  scenario["channels"] = ParseJson(R"([
      {"id": ")" + SERVER_CHANNEL + R"(", "name": "Server One", "number": "1"},
      {"id": ")" + CATCHUP_CHANNEL +
                                   R"(", "name": "Catchup Three", "number": "3"}])");
  scenario["programmes"] = ParseJson(R"([{"id": ")" + RECORDED_PROGRAMME +
                                     R"(", "channel": "3", "title": "Evening News",
                                     "start": "now-10m", "end": "now+50m"}])");
  scenario["recordings"] = ParseJson(R"([{"id": ")" + finishedId + R"(", "name": "The Crossing"},
      {"programme": {"channel": "3", "at": "now"}, "inProgress": true}])");
  server->LoadScenario(scenario);
  Connect();

  PVR_RECORDING finished{};
  std::snprintf(finished.strRecordingId, sizeof(finished.strRecordingId), "%s", finishedId.c_str());
  EPG_TAG beingRecorded = Tag("Catchup Three", NOW - 600, NOW + 3000);
  beingRecorded.iUniqueBroadcastId = orvane::jellyfin::GenerateUid(RECORDED_PROGRAMME);
  const time_t past = NOW - 3 * HOUR;

  enum class Carrier
  {
    URL_HEADER, // Kodi's player and ffmpegdirect: "url|Authorization=..."
    ADAPTIVE,   // inputstream.adaptive's manifest and stream header properties
    NONE,       // not the server's stream: the token goes nowhere
  };
  struct Case
  {
    std::string name;
    std::string version;
    int inputStream;
    int maxStreamingBitrate; // 4 (8 Mbit/s) makes the server transcode
    int inProgressInputStream;
    std::function<testhost::PvrInstance::StreamProperties()> play;
    std::string streamPath;
    Carrier carrier;
  };
  const std::string streamFiles = "/LiveTv/LiveStreamFiles/";
  const Case cases[] = {
      {"live, ffmpegdirect", "10.11", 0, 15, 1, [&] { return Live("Server One"); }, streamFiles,
       Carrier::URL_HEADER},
      {"live, Kodi's player", "10.11", 2, 15, 1, [&] { return Live("Server One"); }, streamFiles,
       Carrier::URL_HEADER},
      {"live, adaptive", "10.11", 1, 15, 1, [&] { return Live("Server One"); }, streamFiles,
       Carrier::ADAPTIVE},
      {"transcoded 10.11, ffmpegdirect", "10.11", 0, 4, 1, [&] { return Live("Server One"); },
       "/videos/", Carrier::URL_HEADER},
      {"transcoded 10.10, ffmpegdirect", "10.10", 0, 4, 1, [&] { return Live("Server One"); },
       "/videos/", Carrier::URL_HEADER},
      {"transcoded 10.11, adaptive", "10.11", 1, 4, 1, [&] { return Live("Server One"); },
       "/videos/", Carrier::ADAPTIVE},
      {"transcoded 10.10, adaptive", "10.10", 1, 4, 1, [&] { return Live("Server One"); },
       "/videos/", Carrier::ADAPTIVE},
      {"finished recording", "10.11", 0, 15, 1,
       [&] { return kodi.GetRecordingStreamProperties(finished); }, "/Videos/" + finishedId,
       Carrier::URL_HEADER},
      {"guide entry being recorded, Kodi's player", "10.10", 0, 15, 1,
       [&] { return kodi.GetEPGTagStreamProperties(beingRecorded); }, "/videos/",
       Carrier::URL_HEADER},
      {"guide entry being recorded, adaptive", "10.11", 0, 15, 0,
       [&] { return kodi.GetEPGTagStreamProperties(beingRecorded); }, "/videos/",
       Carrier::ADAPTIVE},
      {"catch-up guide entry", "10.11", 0, 15, 1,
       [&] { return kodi.GetEPGTagStreamProperties(Tag("Catchup Three", past, past + HOUR)); }, "",
       Carrier::NONE},
  };
  for (const Case& c : cases)
  {
    server->SetVersion(c.version);
    host.SetInt("inputStream", c.inputStream);
    host.SetInt("maxStreamingBitrate", c.maxStreamingBitrate);
    host.SetInt("inProgressInputStream", c.inProgressInputStream);
    Connect();
    const auto answer = c.play();
    ASSERT_EQ(answer.error, PVR_ERROR_NO_ERROR) << c.name;
    std::map<std::string, std::string> byName(answer.properties.begin(), answer.properties.end());
    const std::string url = byName["streamurl"];
    const std::string stream = url.substr(0, url.find('|'));
    if (c.carrier != Carrier::NONE)
    {
      EXPECT_EQ(stream.rfind(server->BaseUrl() + c.streamPath, 0), 0u) << c.name << ": " << url;
    }

    const bool inUrl = c.carrier == Carrier::URL_HEADER;
    const bool inProperties = c.carrier == Carrier::ADAPTIVE;
    EXPECT_EQ(url != stream, inUrl) << c.name << ": " << url;
    if (inUrl)
    {
      EXPECT_EQ(HeadersAsKodiReadsThem(url), (Properties{CREDENTIAL})) << c.name << ": " << url;
    }
    for (const std::string& name : {ISA + ".manifest_headers", ISA + ".stream_headers"})
    {
      EXPECT_EQ(byName.count(name) == 1, inProperties) << c.name << ": " << name;
      if (inProperties)
      {
        EXPECT_EQ(HeadersAsKodiReadsThem(byName[name]), (Properties{CREDENTIAL})) << c.name;
      }
      byName.erase(name);
    }
    byName["streamurl"] = stream;
    for (const auto& [name, value] : byName)
      EXPECT_EQ(value.find(ADMIN_TOKEN), std::string::npos)
          << c.name << ": " << name << " " << value;
  }
}

TEST_F(PlaybackStreamPropertiesTest, ConcurrentRequestsEachGetTheirOwnPlaySession)
{
  const std::string recordingId = "a3000000000000000000000000000077";
  Json::Value recording;
  recording["id"] = recordingId;
  recording["name"] = "The Crossing";
  server->Control("POST", "/recordings", recording);
  Connect();

  // Each thread checks that the play session it is handed is the one of its own playback: a
  // playlist channel's starts with its id, a recording's comes from the server.
  const auto expectLive = [](const std::string& id)
  { return [id](const std::string& session) { return session.rfind(id + "-", 0) == 0; }; };
  const auto fromServer = [](const std::string& session)
  { return session.size() == 32 && session.find('-') == std::string::npos; };
  PVR_RECORDING kodiRecording{};
  std::snprintf(kodiRecording.strRecordingId, sizeof(kodiRecording.strRecordingId), "%s",
                recordingId.c_str());
  const std::function<testhost::PvrInstance::StreamProperties()> requests[] = {
      [&] { return Live("Playlist Two"); },
      [&] { return Live("Catchup Three"); },
      [&] { return kodi.GetRecordingStreamProperties(kodiRecording); },
  };
  const std::function<bool(const std::string&)> checks[] = {
      expectLive(PLAYLIST_CHANNEL), expectLive(CATCHUP_CHANNEL), fromServer};

  int mismatches[3] = {0, 0, 0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back(
        [&, t]
        {
          for (int i = 0; i < 30; ++i)
          {
            const auto answer = requests[t]();
            if (answer.error != PVR_ERROR_NO_ERROR || answer.properties.empty() ||
                answer.properties.back().first != "pvr.nivra.playsessionid" ||
                !checks[t](answer.properties.back().second))
              ++mismatches[t];
          }
        });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(mismatches[0], 0);
  EXPECT_EQ(mismatches[1], 0);
  EXPECT_EQ(mismatches[2], 0);
}

// No URL from outside (the server's answers, the playlist, the settings) reaches Kodi's log with a
// credential in it, at any level: every log line that takes a URL, a header option or a stream
// property, driven with each way a URL carries a credential. Every secret's text begins with
// "SECRET", which nothing else the add-on logs holds.
TEST_F(PlaybackStreamPropertiesTest, NoLogLineShowsTheCredentialsOfAUrl)
{
  const std::string origin = "http://127.0.0.1:9"; // closed: nothing there answers
  const std::string urls[] = {
      origin + "/Videos/1/stream.ts?Static=true&api_key=SECRETKEY",
      origin + "/live.m3u8?X-Emby-Token=SECRETTOKEN|User-Agent=Kodi&Authorization=" +
          "MediaBrowser%20Token%3D%22SECRETAUTH%22",
      "http://SECRETUSER:SECRETPASS@127.0.0.1:9/stream.ts",
      origin + "/timeshift/SECRETXUSER/SECRETXPASS/120/2026-12-18:10-00/1234.ts",
      origin + "/live/SECRETXUSER/SECRETXPASS/1234.ts",
      origin + "/SECRETXUSER/SECRETXPASS/1234",
  };
  const auto playlistWith = [this](const std::string& url)
  {
    std::ofstream(host.UserPath() + "reference.m3u")
        << "#EXTM3U\n#EXTINF:-1,Playlist Two\n"
        << url << "\n#EXTINF:-1 catchup=\"default\" catchup-days=\"1\" catchup-source=\"" << url
        << "\",Catchup Three\n"
        << url << "\n";
    Connect();
  };
  // Runs action with the server address set to address.
  const auto withServerAddress =
      [this](const std::string& address, const std::function<void()>& action)
  {
    const std::string before = host.GetString("jellyfinServerAddress").value_or("");
    host.SetString("jellyfinServerAddress", address);
    action();
    host.SetString("jellyfinServerAddress", before);
  };
  testhost::LoopbackServer failing(
      [](const std::string&) {
        return testhost::LoopbackServer::Answer{500, "", {}};
      });
  struct Site
  {
    std::string name;
    std::function<void(const std::string& url)> drive;
    std::string logged; // what the site's line shows, whatever the URL
  };
  const Site sites[] = {
      {"connection check",
       [](const std::string& url) { orvane::utilities::WebUtils::Check(url, 1, false); },
       "Check Unable to open url: http://"},
      {"server address naming a page of the web client",
       [&](const std::string& url) {
         withServerAddress(url + "/web/#/home.html", [] { ReadSettings()->GetJellyfinBaseUrl(); });
       },
       "The server address names a page of the web client; using http://"},
      {"request that fails",
       [&](const std::string& url)
       {
         // The server's own URLs: its address and a path with a query.
         const std::string pathAndQuery = url.substr(url.find('/', url.find("://") + 3));
         withServerAddress(failing.BaseUrl(),
                           [&]
                           {
                             orvane::jellyfin::JellyfinClient(ReadSettings())
                                 .Send(orvane::jellyfin::Request::Get(pathAndQuery));
                           });
       },
       "Send - GET failed with status 500 for: " + failing.BaseUrl() + "/"},
      {"reference playlist that cannot be read",
       [this](const std::string& url)
       {
         host.SetInt("referencePlaylistPathType", 1);
         host.SetString("referencePlaylistUrl", url);
         auto settings = ReadSettings();
         orvane::channels::M3UParser(settings).Parse();
         host.SetInt("referencePlaylistPathType", 0);
       },
       "Parse - Failed to open reference playlist: http://"},
      {"stream property Kodi would cut",
       [](const std::string& url)
       {
         orvane::playback::StreamPropertyList properties;
         const char join = url.find('?') == std::string::npos ? '?' : '&';
         orvane::playback::AppendStreamProperty(properties, "streamurl",
                                                url + join + "x=" + std::string(1100, 'a'));
         orvane::playback::AppendStreamProperty(
             properties, ISA + ".stream_headers",
             "Authorization=MediaBrowser%20Token%3D%22SECRETLONG" + std::string(1100, 'b') + "%22");
       },
       "Kodi cuts it at 1023: "},
      {"live channel of the playlist",
       [&](const std::string& url)
       {
         playlistWith(url);
         Live("Playlist Two");
       },
       "Handing Kodi the stream of channel"},
      {"guide entry played through catch-up",
       [&](const std::string& url)
       {
         playlistWith(url);
         const time_t start = NOW - 3 * HOUR;
         kodi.GetEPGTagStreamProperties(Tag("Catchup Three", start, start + HOUR));
       },
       "EPG catchup for 'Evening News' on 'Catchup Three': http://"},
      {"stream URL of the server's answer",
       [&](const std::string& url)
       {
         Connect();
         Json::Value answer;
         answer["MediaSources"][0]["Id"] = "m";
         answer["MediaSources"][0]["Path"] = url;
         Fault("POST", "/Items/*/PlaybackInfo", BodyFault(answer), 1);
         Live("Server One");
       },
       "Handing Kodi the stream of channel"},
  };
  for (const Site& site : sites)
  {
    for (const std::string& url : urls)
    {
      host.ClearLog();
      site.drive(url);
      EXPECT_TRUE(host.LogContains(site.logged)) << site.name << ": " << url;
      for (const auto& line : host.Log())
        EXPECT_EQ(line.text.find("SECRET"), std::string::npos) << site.name << ": " << line.text;
    }
  }
}

} // namespace
