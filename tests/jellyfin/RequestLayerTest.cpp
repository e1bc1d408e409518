// SPDX-License-Identifier: GPL-2.0-or-later
#include "jellyfin/FakeServerFixture.h"
#include "jellyfin/JellyfinClient.h"

#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A loopback port that nothing listens on.
int ClosedPort()
{
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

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
  // A DELETE reads error statuses too, to tell a refusal from other failures.
  std::vector<Option> del{{ADDON_CURL_OPTION_PROTOCOL, "customrequest", "DELETE"},
                          {ADDON_CURL_OPTION_PROTOCOL, "failonerror", "false"}};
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
    const std::vector<std::string> expected = {
        "pvr.nivra - DoRequest - CURLOpen failed for: " + redacted,
        "pvr.nivra - DoRequest - CURLOpen failed for: " + redacted,
        "pvr.nivra - DoRequest - CURLOpen failed for: " + redacted,
        "pvr.nivra - SendDelete - DELETE failed (status " + std::to_string(status) +
            ") for: " + redacted,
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
  ASSERT_EQ(ErrorLines().size(), 2u);
  EXPECT_NE(ErrorLines()[0].find("DoRequest - CURLOpen failed for: http://127.0.0.1:"),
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

TEST_F(RequestLayerTest, AnswersUpTo32MiBAreParsedAndOneByteMoreIsAbandoned)
{
  constexpr size_t limit = 32 * 1024 * 1024;
  // A JSON string of exactly the asked length: "/<length>" answers it.
  testhost::LoopbackServer sizes(
      [](const std::string& request)
      {
        const size_t length = std::stoul(request.substr(request.find('/') + 1));
        return testhost::LoopbackServer::Answer{200, '"' + std::string(length - 2, 'x') + '"', {}};
      });
  host.SetString("jellyfinServerAddress", sizes.BaseUrl());
  JellyfinClient client(ReadSettings());

  bool ok = false;
  const Json::Value atLimit =
      client.DoRequest(client.BuildUrl("/" + std::to_string(limit)), "", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(atLimit.asString().size(), limit - 2);
  EXPECT_TRUE(host.Log().empty());

  // Abandoned although the server answered: the request counts as failed (what
  // SendPostExpectSuccess reports).
  const std::string over = "/" + std::to_string(limit + 1);
  EXPECT_TRUE(client.DoRequest(client.BuildUrl(over), "{}", &ok).isNull());
  EXPECT_FALSE(ok);
  EXPECT_EQ(host.CountLogLines(ADDON_LOG_ERROR, "DoRequest - Response exceeds 32 MB, aborting: " +
                                                    sizes.BaseUrl() + over),
            1u);
  EXPECT_EQ(host.OpenHandles(), 0);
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
