// SPDX-License-Identifier: GPL-2.0-or-later
#include "jellyfin/JellyfinClient.h"
#include "support/FakeServerFixture.h"

#include "LoopbackServer.h"

#include <thread>

using orvane::jellyfin::JellyfinClient;
using namespace nivra::test;

namespace
{

using Option = std::tuple<int, std::string, std::string>;

class RequestLayerTest : public nivra::test::FakeServerTest
{
protected:
  std::vector<Option> CommonOptions(const std::string& authorization) const
  {
    return {{ADDON_CURL_OPTION_HEADER, "Authorization", authorization},
            {ADDON_CURL_OPTION_HEADER, "Content-Type", "application/json"},
            {ADDON_CURL_OPTION_HEADER, "Connection", "close"},
            {ADDON_CURL_OPTION_PROTOCOL, "connection-timeout", "10"},
            {ADDON_CURL_OPTION_PROTOCOL, "acceptencoding", "gzip, deflate"}};
  }
};

TEST_F(RequestLayerTest, AuthorizationValueNamesTheDeviceAndOnlyASetTokenWithoutQuotesOrBreaks)
{
  struct Case
  {
    std::string deviceId;
    std::string token;
    std::string expected;
  };
  const std::string prefix = R"(MediaBrowser Client="Nivra PVR", Device="Kodi", DeviceId=)";
  const Case cases[] = {
      {"nivra-test-device", "", prefix + R"("nivra-test-device", Version="22.20.1")"},
      {"nivra-test-device", "abc123",
       prefix + R"("nivra-test-device", Version="22.20.1", Token="abc123")"},
      {"dev\"ice\r\nid", "to\"k\ren\n", prefix + R"("deviceid", Version="22.20.1", Token="token")"},
  };
  for (const Case& c : cases)
  {
    host.SetString("deviceId", c.deviceId);
    StoreCredentials(c.token, "some-user");
    EXPECT_EQ(JellyfinClient(ReadSettings()).BuildAuthHeader(), c.expected);
  }
}

TEST_F(RequestLayerTest, GetPostAndDeleteGoOutWithTheirMethodBodyAndOptions)
{
  StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
  JellyfinClient client(ReadSettings());
  const std::string authorization = client.BuildAuthHeader();
  Json::Value empty;
  empty["kind"] = "empty";
  empty["status"] = 204;
  Fault("DELETE", "/LiveTv/Timers/abc", empty);

  EXPECT_EQ(client.SendGet("/System/Info/Public")["ServerName"].asString(), "Harbour Media");
  EXPECT_TRUE(client.SendPostExpectSuccess("/Sessions/Logout", "{}"));
  const Json::Value signedIn = client.SendPost(
      "/Users/AuthenticateByName", R"({"Username":"Tester","Pw":"kestrel lantern 42"})");
  EXPECT_EQ(signedIn["User"]["Name"].asString(), ADMIN_NAME);
  EXPECT_TRUE(client.SendDelete("/LiveTv/Timers/abc"));
  client.SendPost("/System/Info/Public", ""); // no body: a GET

  const auto sent = host.CurlRequests();
  ASSERT_EQ(sent.size(), 5u);
  const std::string base = server->BaseUrl();
  struct Expected
  {
    std::string url;
    std::string method;
    std::string body;
    std::vector<Option> options;
  };
  std::vector<Option> post = CommonOptions(authorization);
  post.emplace_back(
      ADDON_CURL_OPTION_PROTOCOL, "postdata",
      JellyfinClient::Base64Encode(R"({"Username":"Tester","Pw":"kestrel lantern 42"})"));
  std::vector<Option> logout = CommonOptions(authorization);
  logout.emplace_back(ADDON_CURL_OPTION_PROTOCOL, "postdata", "e30=");
  std::vector<Option> del{{ADDON_CURL_OPTION_PROTOCOL, "customrequest", "DELETE"}};
  for (const Option& option : CommonOptions(authorization))
    del.push_back(option);
  const Expected expected[] = {
      {base + "/System/Info/Public", "GET", "", CommonOptions(authorization)},
      {base + "/Sessions/Logout", "POST", "{}", logout},
      {base + "/Users/AuthenticateByName", "POST",
       R"({"Username":"Tester","Pw":"kestrel lantern 42"})", post},
      {base + "/LiveTv/Timers/abc", "DELETE", "", del},
      {base + "/System/Info/Public", "GET", "", CommonOptions(authorization)},
  };
  for (size_t i = 0; i < sent.size(); ++i)
  {
    EXPECT_EQ(sent[i].url, expected[i].url);
    EXPECT_EQ(sent[i].method, expected[i].method) << sent[i].url;
    EXPECT_EQ(sent[i].body, expected[i].body) << sent[i].url;
    EXPECT_EQ(sent[i].options, expected[i].options) << sent[i].url;
    EXPECT_EQ(sent[i].openFlags, static_cast<unsigned int>(ADDON_READ_NO_CACHE));
  }

  // What the server saw: the same methods and bodies, with the authorization header.
  const auto received = Received();
  ASSERT_EQ(received.size(), 5u);
  for (size_t i = 0; i < received.size(); ++i)
  {
    EXPECT_EQ(received[i]["method"].asString(), expected[i].method);
    EXPECT_EQ(received[i]["body"].asString(), expected[i].body);
    EXPECT_EQ(received[i]["headers"]["Authorization"].asString(), authorization);
    EXPECT_EQ(received[i]["headers"]["Content-Type"].asString(), "application/json");
  }
  EXPECT_EQ(host.OpenHandles(), 0);
}

TEST_F(RequestLayerTest, ErrorStatusesFailWithOneRedactedLogLine)
{
  for (const int status : {400, 401, 404, 500, 503})
  {
    SCOPED_TRACE(status);
    server->ClearFaults();
    host.ClearLog();
    Fault("*", "/Items/*", StatusFault(status));
    JellyfinClient client(ReadSettings());
    const std::string query = "?ApiKey=" + ADMIN_TOKEN + "&secret=abc";
    const std::string redacted = server->BaseUrl() + "/Items/x?ApiKey=REDACTED&secret=REDACTED";

    EXPECT_TRUE(client.SendGet("/Items/x" + query).isNull());
    EXPECT_TRUE(client.SendPost("/Items/x" + query, "{}").isNull());
    EXPECT_FALSE(client.SendPostExpectSuccess("/Items/x" + query, "{}"));
    EXPECT_EQ(client.SendDeleteForStatus("/Items/x" + query), status);
    // The status stays known to the caller, which tells "sign in again" from "unreachable".
    const JellyfinClient::Answer answer = client.Request(client.BuildUrl("/Items/x"), "");
    EXPECT_EQ(answer.status, status);
    EXPECT_EQ(answer.outcome, orvane::utilities::TransferOutcome::REFUSED);
    const std::string failed = " failed with status " + std::to_string(status) + " for: ";
    const std::vector<std::string> expected = {
        "pvr.nivra - DoRequest - GET" + failed + redacted,
        "pvr.nivra - DoRequest - POST" + failed + redacted,
        "pvr.nivra - DoRequest - POST" + failed + redacted,
        "pvr.nivra - SendDelete - DELETE" + failed + redacted,
        "pvr.nivra - DoRequest - GET" + failed + server->BaseUrl() + "/Items/x",
    };
    EXPECT_EQ(ErrorLines(), expected);
  }
  EXPECT_EQ(host.OpenHandles(), 0);
}

TEST_F(RequestLayerTest, UnreachableServerFailsTheOpen)
{
  host.SetString("jellyfinServerAddress", "http://127.0.0.1:" + std::to_string(ClosedPort()));
  JellyfinClient client(ReadSettings());
  bool ok = true;
  EXPECT_TRUE(client.DoRequest(client.BuildUrl("/System/Info/Public"), "", &ok).isNull());
  EXPECT_FALSE(ok);
  EXPECT_EQ(client.SendDeleteForStatus("/Items/x"), 0);
  EXPECT_EQ(client.Request(client.BuildUrl("/Items/x"), "").status, 0);
  ASSERT_EQ(ErrorLines().size(), 3u);
  EXPECT_NE(ErrorLines()[0].find("DoRequest - GET failed (no answer) for: http://127.0.0.1:"),
            std::string::npos);
}

TEST_F(RequestLayerTest, BodiesThatAreNotJsonGiveNullButCountAsAnswered)
{
  struct Case
  {
    const char* name;
    Json::Value fault;
    bool parseErrorLogged;
  };
  Json::Value empty204;
  empty204["kind"] = "empty";
  empty204["status"] = 204;
  Json::Value empty200;
  empty200["kind"] = "empty";
  Json::Value garbage;
  garbage["kind"] = "garbage";
  // jsoncpp throws rather than reporting nesting beyond its limit.
  const Json::Value deep = BodyFault(std::string(5000, '['));
  const Case cases[] = {
      {"204 without body", empty204, false},
      {"200 without body", empty200, false},
      {"not JSON", garbage, true},
      {"nested too deep", deep, true},
  };
  JellyfinClient client(ReadSettings());
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    server->ClearFaults();
    host.ClearLog();
    Fault("*", "/Items/x", c.fault);
    bool ok = false;
    EXPECT_TRUE(client.DoRequest(client.BuildUrl("/Items/x"), "{}", &ok).isNull());
    EXPECT_TRUE(ok);
    EXPECT_TRUE(client.SendGet("/Items/x").isNull());
    EXPECT_TRUE(client.SendPostExpectSuccess("/Items/x", "{}"));
    // Only the two callers that need the JSON parse it.
    const size_t parseErrors =
        host.CountLogLines(ADDON_LOG_ERROR, "DoRequest - JSON parse error: ");
    EXPECT_EQ(parseErrors, c.parseErrorLogged ? 2u : 0u);
    if (c.parseErrorLogged)
    {
      EXPECT_TRUE(host.LogContains("(url: " + server->BaseUrl() + "/Items/x)"));
    }
  }
}

TEST_F(RequestLayerTest, EachEndpointHasItsOwnSizeLimit)
{
  // A JSON string of the length the query asks: "<path>?<length>".
  testhost::LoopbackServer sizes(
      [](const std::string& request)
      {
        const size_t length = std::stoul(request.substr(request.find('?') + 1));
        return testhost::LoopbackServer::Answer{200, '"' + std::string(length - 2, 'x') + '"', {}};
      });
  host.SetString("jellyfinServerAddress", sizes.BaseUrl());
  JellyfinClient client(ReadSettings());

  constexpr size_t MiB = 1024 * 1024;
  const std::pair<std::string, size_t> limits[] = {
      {"/LiveTv/Channels", 24 * MiB},
      {"/LiveTv/Programs", 16 * MiB},
      {"/Items/x/PlaybackInfo", 4 * MiB},
      {"/System/Info/Public", 1 * MiB},
  };
  for (const auto& [path, limit] : limits)
  {
    SCOPED_TRACE(path);
    host.ClearLog();
    bool ok = false;
    const Json::Value atLimit =
        client.DoRequest(client.BuildUrl(path + "?" + std::to_string(limit)), "", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(atLimit.asString().size(), limit - 2);
    EXPECT_TRUE(host.Log().empty());

    // Abandoned although the server answered: the request counts as failed (what
    // SendPostExpectSuccess reports).
    const std::string over = path + "?" + std::to_string(limit + 1);
    EXPECT_TRUE(client.DoRequest(client.BuildUrl(over), "{}", &ok).isNull());
    EXPECT_FALSE(ok);
    EXPECT_EQ(host.CountLogLines(ADDON_LOG_ERROR, "DoRequest - Response exceeds " +
                                                      std::to_string(limit / MiB) +
                                                      " MB, aborting: " + sizes.BaseUrl() + over),
              1u);
  }
  EXPECT_EQ(host.OpenHandles(), 0);
}

TEST_F(RequestLayerTest, AnAnswerOfTooManyValuesIsRefusedBeforeItIsParsed)
{
  // jsoncpp holds about a hundred bytes per value: two million values are about 200 MB.
  const auto zeros = [](size_t count)
  {
    std::string text = "[0";
    text.reserve(count * 2 + 1);
    for (size_t i = 1; i < count; ++i)
      text += ",0";
    return text + "]";
  };
  Fault("GET", "/LiveTv/Channels", BodyFault(zeros(1900000)));
  JellyfinClient client(ReadSettings());
  EXPECT_EQ(client.SendGet("/LiveTv/Channels").size(), 1900000u);
  EXPECT_TRUE(host.Log().empty());

  server->ClearFaults();
  Fault("GET", "/LiveTv/Channels", BodyFault(zeros(2000000)));
  EXPECT_TRUE(client.SendGet("/LiveTv/Channels").isNull());
  EXPECT_EQ(host.CountLogLines(ADDON_LOG_ERROR,
                               "DoRequest - JSON parse error: more than 2000000 values (url: " +
                                   server->BaseUrl() + "/LiveTv/Channels)"),
            1u);
}

TEST_F(RequestLayerTest, AStopEndsARequestThatStallsMidAnswerAtOnce)
{
  Json::Value hang;
  hang["kind"] = "hang";
  hang["sendBytes"] = 100;
  hang["holdMs"] = 3000;
  Fault("GET", "/LiveTv/Channels", hang);
  StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
  const auto stop = std::make_shared<orvane::utilities::StopSignal>();
  JellyfinClient client(ReadSettings(), orvane::utilities::Clock::System(), stop);

  std::thread stopper(
      [&]
      {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop->Raise();
      });
  const auto started = std::chrono::steady_clock::now();
  const JellyfinClient::Answer answer = client.Request(client.BuildUrl("/LiveTv/Channels"), "");
  const auto waited = std::chrono::steady_clock::now() - started;
  stopper.join();
  EXPECT_EQ(answer.outcome, orvane::utilities::TransferOutcome::STOPPED);
  EXPECT_TRUE(answer.json.isNull());
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
  EXPECT_TRUE(host.LogContains("DoRequest - Abandoned at shutdown: " + server->BaseUrl() +
                               "/LiveTv/Channels"));
  // Nothing more is sent once stopped, and the abandoned exchange ends with its connection.
  EXPECT_EQ(client.Request(client.BuildUrl("/System/Info/Public"), "").outcome,
            orvane::utilities::TransferOutcome::STOPPED);
  EXPECT_EQ(Received("GET", "/System/Info/Public").size(), 0u);
  EXPECT_TRUE(orvane::utilities::Transfer::WaitForAbandoned(std::chrono::seconds(10)));
  EXPECT_EQ(host.OpenHandles(), 0);
}

TEST_F(RequestLayerTest, AnExchangeEndsAtItsDeadline)
{
  Json::Value slow;
  slow["kind"] = "delay";
  slow["delayMs"] = 2000;
  Fault("GET", "/System/Ping", slow);
  orvane::utilities::TransferRequest request;
  request.url = server->BaseUrl() + "/System/Ping";
  request.maxBytes = 1024;
  request.deadline = std::chrono::milliseconds(200);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(orvane::utilities::Transfer::Run(request).outcome,
            orvane::utilities::TransferOutcome::TIMED_OUT);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
  EXPECT_TRUE(orvane::utilities::Transfer::WaitForAbandoned(std::chrono::seconds(10)));
}

// The check every fake-server test ends with must see a secret anywhere in a line.
TEST(SecretLogCheckTest, FindsEverySecretAnywhereInALine)
{
  const std::vector<testhost::LogLine> log = {
      {ADDON_LOG_INFO, "pvr.nivra - F - token abc123 sent"},
      {ADDON_LOG_ERROR, "pvr.nivra - F - https://h/x?secret=REDACTED"},
      {ADDON_LOG_DEBUG, "pvr.nivra - F - pw:hunter2"},
  };
  EXPECT_EQ(LinesWithSecrets(log, {"abc123", "hunter2", "", "unused"}),
            (std::vector<std::string>{log[0].text, log[2].text}));
}

TEST(Base64EncodeTest, MatchesTheStandardAlphabetAndPadding)
{
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\x00\x3e", 4), "+/8APg=="},
  };
  for (const auto& [data, encoded] : cases)
    EXPECT_EQ(JellyfinClient::Base64Encode(data), encoded);
}

} // namespace
