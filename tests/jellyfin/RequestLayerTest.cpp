// SPDX-License-Identifier: GPL-2.0-or-later
#include "jellyfin/JellyfinClient.h"
#include "kit/AddonVersion.h"
#include "support/FakeServerFixture.h"

#include "LoopbackServer.h"

#include <thread>

using orvane::jellyfin::Expect;
using orvane::jellyfin::Failure;
using orvane::jellyfin::JellyfinClient;
using orvane::jellyfin::Request;
using orvane::jellyfin::Response;
using namespace nivra::test;

namespace
{

using Option = std::tuple<int, std::string, std::string>;

// Checks how requests to the server are built, sent, limited and judged. A test stores settings,
// builds a client from them, sends a request and then compares up to three views of it: the
// response, the curl calls and log lines recorded by the Kodi host, and what the fake server
// received. A response carries one Failure value and the HTTP status, which is 0 when no answer
// came. Faults replace the server's answer for a path and have to be set before the request is
// sent. The transfer layer, the check for secrets in logs and the Base64 encoder are also tested
// directly.
class RequestLayerTest : public nivra::test::FakeServerTest
{
protected:
  // Options are compared as an ordered list, so the order here is part of what is checked. A POST
  // adds its body after these, and a DELETE puts its method before them.
  std::vector<Option> CommonOptions(const std::string& authorization) const
  {
    return {{ADDON_CURL_OPTION_HEADER, "Authorization", authorization},
            {ADDON_CURL_OPTION_HEADER, "Content-Type", "application/json"},
            {ADDON_CURL_OPTION_HEADER, "Connection", "close"},
            {ADDON_CURL_OPTION_PROTOCOL, "connection-timeout", "10"},
            {ADDON_CURL_OPTION_PROTOCOL, "acceptencoding", "gzip, deflate"}};
  }
};

// The values stand between quotes inside one header line: a quote in a value would end it early,
// and a line break would end the header. Both are removed, so a device ID of dev"ice, CR, LF, id
// becomes "deviceid". Without a token the Token part is left out altogether.
TEST_F(RequestLayerTest, AuthorizationValueNamesTheDeviceAndOnlyASetTokenWithoutQuotesOrBreaks)
{
  struct Case
  {
    std::string deviceId;
    std::string token;
    std::string expected;
  };
  const std::string prefix = R"(MediaBrowser Client="Nivra PVR", Device="Kodi", DeviceId=)";
  const std::string version = std::string(R"(Version=")") + orvane::kit::ADDON_CLIENT_VERSION + '"';
  const Case cases[] = {
      {"nivra-test-device", "", prefix + R"("nivra-test-device", )" + version},
      {"nivra-test-device", "abc123",
       prefix + R"("nivra-test-device", )" + version + R"(, Token="abc123")"},
      {"dev\"ice\r\nid", "to\"k\ren\n",
       prefix + R"("deviceid", )" + version + R"(, Token="token")"},
  };
  for (const Case& c : cases)
  {
    host.SetString("deviceId", c.deviceId);
    StoreCredentials(c.token, "some-user");
    // A new client is built from newly read settings for each case, after the device ID and token
    // have been stored.
    EXPECT_EQ(JellyfinClient(ReadSettings()).BuildAuthHeader(), c.expected);
  }
}

// Five requests are sent and then checked twice by position, first as handed to Kodi's curl and
// then as received by the server. Adding a request here means adding a row to the expected table
// at the same position.
TEST_F(RequestLayerTest, GetPostAndDeleteGoOutWithTheirMethodBodyAndOptions)
{
  StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
  JellyfinClient client(ReadSettings());
  const std::string authorization = client.BuildAuthHeader();
  Json::Value empty;
  empty["kind"] = "empty";
  empty["status"] = 204;
  Fault("DELETE", "/LiveTv/Timers/abc", empty);

  EXPECT_EQ(client.Send(Request::Get("/System/Info/Public")).json["ServerName"].asString(),
            "Harbour Media");
  EXPECT_TRUE(client.Send(Request::Post("/Sessions/Logout", "{}", Expect::STATUS)).Succeeded());
  const Response signedIn = client.Send(
      Request::Post("/Users/AuthenticateByName",
                    R"({"Username":"Tester","Pw":"kestrel lantern 42"})", Expect::JSON));
  EXPECT_EQ(signedIn.json["User"]["Name"].asString(), ADMIN_NAME);
  EXPECT_TRUE(client.Send(Request::Delete("/LiveTv/Timers/abc")).Succeeded());
  // A URL of its own goes out as it is.
  EXPECT_TRUE(client.Send(Request::Get(server->BaseUrl() + "/System/Info/Public")).Succeeded());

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
  // Kodi expects the POST body in Base64 and decodes it before sending. That is why the option
  // differs from the body seen by the server: "{}" is passed as "e30=".
  post.emplace_back(
      ADDON_CURL_OPTION_PROTOCOL, "postdata",
      JellyfinClient::Base64Encode(R"({"Username":"Tester","Pw":"kestrel lantern 42"})"));
  std::vector<Option> logout = CommonOptions(authorization);
  logout.emplace_back(ADDON_CURL_OPTION_PROTOCOL, "postdata", "e30=");
  // Kodi has no call of its own for DELETE, so the method is set through this option, ahead of the
  // common ones.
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
  // The loop below indexes both lists by the same number, so a different count has to stop the
  // test here.
  ASSERT_EQ(received.size(), 5u);
  for (size_t i = 0; i < received.size(); ++i)
  {
    EXPECT_EQ(received[i]["method"].asString(), expected[i].method);
    EXPECT_EQ(received[i]["body"].asString(), expected[i].body);
    EXPECT_EQ(received[i]["headers"]["Authorization"].asString(), authorization);
    EXPECT_EQ(received[i]["headers"]["Content-Type"].asString(), "application/json");
  }
  // Handles are counted by the host, so a request that forgot to close its file would show up
  // here.
  EXPECT_EQ(host.OpenHandles(), 0);
}

// For an error status the request fails, keeps the status, leaves the JSON null and writes a
// single error line. The values of the query are replaced by REDACTED while the names stay, so the
// line still tells which request it was.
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

    // The two POST requests differ only in what they expect of the answer. Their log lines must be
    // the same, because the status is judged before the body matters.
    const Request requests[] = {
        Request::Get("/Items/x" + query),
        Request::Post("/Items/x" + query, "{}", Expect::JSON),
        Request::Post("/Items/x" + query, "{}", Expect::STATUS),
        Request::Delete("/Items/x" + query),
        Request::Get("/Items/x", Expect::ITEMS),
    };
    for (const Request& request : requests)
    {
      // The status stays known to the caller, which tells "sign in again" from "unreachable".
      const Response response = client.Send(request);
      EXPECT_FALSE(response.Succeeded());
      EXPECT_EQ(response.status, status);
      EXPECT_TRUE(response.json.isNull());
    }
    const std::string failed = " failed with status " + std::to_string(status) + " for: ";
    const std::vector<std::string> expected = {
        "pvr.nivra - Send - GET" + failed + redacted,
        "pvr.nivra - Send - POST" + failed + redacted,
        "pvr.nivra - Send - POST" + failed + redacted,
        "pvr.nivra - Send - DELETE" + failed + redacted,
        "pvr.nivra - Send - GET" + failed + server->BaseUrl() + "/Items/x",
    };
    // Comparing the whole list checks the order, the wording and that no request logged a second
    // line.
    EXPECT_EQ(ErrorLines(), expected);
  }
  EXPECT_EQ(host.OpenHandles(), 0);
}

TEST_F(RequestLayerTest, UnreachableServerFailsTheOpen)
{
  // The port is one on which nothing listens, so the connection is refused at once and no status
  // ever arrives.
  host.SetString("jellyfinServerAddress", "http://127.0.0.1:" + std::to_string(ClosedPort()));
  JellyfinClient client(ReadSettings());
  for (const Request& request : {Request::Get("/System/Info/Public"), Request::Delete("/Items/x")})
  {
    const Response response = client.Send(request);
    EXPECT_EQ(response.failure, Failure::NO_ANSWER);
    EXPECT_EQ(response.status, 0);
  }
  ASSERT_EQ(ErrorLines().size(), 2u);
  EXPECT_NE(ErrorLines()[0].find("Send - GET failed (no answer) for: http://127.0.0.1:"),
            std::string::npos);
}

// The table maps the ways an exchange can end to one Failure value. 401 and 403 share
// UNAUTHORIZED, while the other error statuses are REFUSED. An answer that arrived but can't be
// used keeps its success status, so a caller must look at the failure and not at the status alone.
TEST_F(RequestLayerTest, EachWayAnExchangeEndsIsOneFailureWithItsStatus)
{
  struct Case
  {
    const char* name;
    Json::Value fault; // null: the server's own answer
    Expect expect;
    Failure failure;
    int status;
    size_t errorLines;
  };
  Json::Value empty204;
  empty204["kind"] = "empty";
  empty204["status"] = 204;
  const Json::Value oneItem = BodyFault(R"({"Items":[{"Id":"a"}],"TotalRecordCount":1})");
  // One byte more than the 1 MiB allowed for this path. The case asks for the status only, and
  // still fails.
  const Json::Value tooLarge = BodyFault(std::string(1024 * 1024 + 1, ' '));
  const Case cases[] = {
      {"2xx with JSON, read", Json::Value(), Expect::JSON, Failure::NONE, 200, 0},
      {"2xx with JSON, status only", Json::Value(), Expect::STATUS, Failure::NONE, 200, 0},
      {"2xx query result, items", oneItem, Expect::ITEMS, Failure::NONE, 200, 0},
      {"2xx without body, JSON needed", empty204, Expect::JSON, Failure::UNUSABLE_ANSWER, 204, 1},
      {"2xx without body, status only", empty204, Expect::STATUS, Failure::NONE, 204, 0},
      {"2xx no query result", BodyFault("[]"), Expect::ITEMS, Failure::UNUSABLE_ANSWER, 200, 1},
      {"401", StatusFault(401), Expect::JSON, Failure::UNAUTHORIZED, 401, 1},
      {"403", StatusFault(403), Expect::STATUS, Failure::UNAUTHORIZED, 403, 1},
      {"404", StatusFault(404), Expect::JSON, Failure::REFUSED, 404, 1},
      {"5xx", StatusFault(503), Expect::ITEMS, Failure::REFUSED, 503, 1},
      {"over the size limit", tooLarge, Expect::STATUS, Failure::TOO_LARGE, 200, 1},
  };
  JellyfinClient client(ReadSettings());
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Faults of the previous case would otherwise answer the cases that want the server's own
    // reply.
    server->ClearFaults();
    host.ClearLog();
    if (!c.fault.isNull())
      Fault("GET", "/System/Info/Public", c.fault);
    const Response response = client.Send(Request::Get("/System/Info/Public", c.expect));
    EXPECT_EQ(response.failure, c.failure);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(ErrorLines().size(), c.errorLines);
    // Only what the caller asked for is read, and only from an answer that succeeded.
    const bool succeeded = c.failure == Failure::NONE;
    // At most one of the two is filled: JSON for Expect::JSON, items for Expect::ITEMS, and
    // neither for a status-only request or a failure.
    EXPECT_EQ(response.json.isObject(), succeeded && c.expect == Expect::JSON);
    EXPECT_EQ(response.items != nullptr, succeeded && c.expect == Expect::ITEMS);
  }
  host.SetString("jellyfinServerAddress", "http://127.0.0.1:" + std::to_string(ClosedPort()));
  EXPECT_EQ(JellyfinClient(ReadSettings()).Send(Request::Get("/System/Info/Public")).failure,
            Failure::NO_ANSWER);
  // The signal is raised before the request, so the client must give up without a status even
  // though a setting or server problem could also have ended it.
  const auto stop = std::make_shared<orvane::utilities::StopSignal>();
  stop->Raise();
  const Response stopped = JellyfinClient(ReadSettings(), orvane::utilities::Clock::System(), stop)
                               .Send(Request::Get("/System/Info/Public"));
  EXPECT_EQ(stopped.failure, Failure::STOPPED);
  EXPECT_EQ(stopped.status, 0);
}

// A body that can't be parsed is a failure only for the callers that read it. Two of the three
// requests need the content, one as JSON and one as items, hence two parse errors in the log; the
// third succeeds on its status of 200.
TEST_F(RequestLayerTest, BodiesThatAreNotJsonAreUnusableWhereJsonIsNeeded)
{
  struct Case
  {
    const char* name;
    Json::Value fault;
  };
  Json::Value garbage;
  garbage["kind"] = "garbage";
  // jsoncpp throws rather than reporting nesting beyond its limit.
  const Json::Value deep = BodyFault(std::string(5000, '['));
  const Case cases[] = {{"not JSON", garbage}, {"nested too deep", deep}};
  JellyfinClient client(ReadSettings());
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    server->ClearFaults();
    host.ClearLog();
    Fault("*", "/Items/x", c.fault);
    const Response parsed = client.Send(Request::Post("/Items/x", "{}", Expect::JSON));
    EXPECT_EQ(parsed.failure, Failure::UNUSABLE_ANSWER);
    EXPECT_EQ(parsed.status, 200);
    EXPECT_TRUE(parsed.json.isNull());
    EXPECT_EQ(client.Send(Request::Get("/Items/x", Expect::ITEMS)).failure,
              Failure::UNUSABLE_ANSWER);
    // The caller that needs only the status does not parse it.
    EXPECT_TRUE(client.Send(Request::Post("/Items/x", "{}", Expect::STATUS)).Succeeded());
    EXPECT_EQ(host.CountLogLines(ADDON_LOG_ERROR, "Send - JSON parse error: "), 2u);
    EXPECT_TRUE(host.LogContains("(url: " + server->BaseUrl() + "/Items/x)"));
  }
}

TEST_F(RequestLayerTest, EachEndpointHasItsOwnSizeLimit)
{
  // A JSON string of the length the query asks: "<path>?<length>".
  testhost::LoopbackServer sizes(
      [](const std::string& request)
      {
        // The number ends at the space after the URL in the request line, where stoul stops
        // reading.
        const size_t length = std::stoul(request.substr(request.find('?') + 1));
        // Two of the requested bytes are the quotes, so the text inside is two shorter and the
        // whole body has exactly the length asked for.
        return testhost::LoopbackServer::Answer{200, '"' + std::string(length - 2, 'x') + '"', {}};
      });
  host.SetString("jellyfinServerAddress", sizes.BaseUrl());
  JellyfinClient client(ReadSettings());

  constexpr size_t MiB = 1024 * 1024;
  // The limit is chosen by the path. The exact limit is fetched with GET and one byte more with
  // POST, so both methods are covered by the same table.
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
    // For 1 MiB the server sends 1048576 bytes, which are accepted and parse to a string of
    // 1048574 characters. One byte more, 1048577, is abandoned.
    const Response atLimit = client.Send(Request::Get(path + "?" + std::to_string(limit)));
    EXPECT_TRUE(atLimit.Succeeded());
    EXPECT_EQ(atLimit.json.asString().size(), limit - 2);
    EXPECT_TRUE(host.Log().empty());

    // Abandoned although the server answered: the request fails, even when only its status
    // was asked for.
    const std::string over = path + "?" + std::to_string(limit + 1);
    const Response overLimit = client.Send(Request::Post(over, "{}", Expect::STATUS));
    // The log gives the limit in whole megabytes, which works because the limits are exact
    // multiples of MiB.
    EXPECT_EQ(overLimit.failure, Failure::TOO_LARGE);
    EXPECT_EQ(host.CountLogLines(ADDON_LOG_ERROR, "Send - Response exceeds " +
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
    // The first zero is written outside the loop, so that a comma precedes only the later ones. A
    // count of 3 gives "[0,0,0]", which is 3 * 2 + 1 = 7 bytes.
    std::string text = "[0";
    text.reserve(count * 2 + 1);
    for (size_t i = 1; i < count; ++i)
      text += ",0";
    return text + "]";
  };
  // 1900000 values take about 3.8 MB, far below the 24 MiB this path allows. The size limit
  // therefore can't be what decides here; the number of values does.
  Fault("GET", "/LiveTv/Channels", BodyFault(zeros(1900000)));
  JellyfinClient client(ReadSettings());
  EXPECT_EQ(client.Send(Request::Get("/LiveTv/Channels")).json.size(), 1900000u);
  EXPECT_TRUE(host.Log().empty());

  server->ClearFaults();
  // Two million zeros together with the array around them make 2000001 values, just over the bound
  // in the log message.
  Fault("GET", "/LiveTv/Channels", BodyFault(zeros(2000000)));
  EXPECT_EQ(client.Send(Request::Get("/LiveTv/Channels")).failure, Failure::UNUSABLE_ANSWER);
  // Split into items, the answer is held to the same bound.
  EXPECT_EQ(client.Send(Request::Get("/LiveTv/Channels", Expect::ITEMS)).failure,
            Failure::UNUSABLE_ANSWER);
  // Two lines, one from the request for JSON and one from the request for items, with the same
  // wording.
  EXPECT_EQ(host.CountLogLines(ADDON_LOG_ERROR,
                               "Send - JSON parse error: more than 2000000 values (url: " +
                                   server->BaseUrl() + "/LiveTv/Channels)"),
            2u);
}

// The server sends 100 bytes and then holds the connection for 3000 ms. The stop comes after 300
// ms, so a wait of less than 1500 ms shows that the request ended because of the stop and didn't
// sit out the server's pause.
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

  // The thread uses local variables by reference and must be joined before they go. No assertion
  // that leaves the test may stand before the join, since destroying a thread that is still
  // joinable ends the program.
  std::thread stopper(
      [&]
      {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop->Raise();
      });
  const auto started = std::chrono::steady_clock::now();
  const Response answer = client.Send(Request::Get("/LiveTv/Channels"));
  const auto waited = std::chrono::steady_clock::now() - started;
  stopper.join();
  EXPECT_EQ(answer.failure, Failure::STOPPED);
  EXPECT_TRUE(answer.json.isNull());
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
  EXPECT_TRUE(
      host.LogContains("Send - Abandoned at shutdown: " + server->BaseUrl() + "/LiveTv/Channels"));
  // Nothing more is sent once stopped, and the abandoned exchange ends with its connection.
  EXPECT_EQ(client.Send(Request::Get("/System/Info/Public")).failure, Failure::STOPPED);
  EXPECT_EQ(Received("GET", "/System/Info/Public").size(), 0u);
  // Send() returns before the abandoned exchange has finished with its connection. Open handles
  // can be counted only after this wait, or the result would depend on timing.
  EXPECT_TRUE(orvane::utilities::Transfer::WaitForAbandoned(std::chrono::seconds(10)));
  EXPECT_EQ(host.OpenHandles(), 0);
}

// Calls the transfer layer directly, since the deadline is set on its request. The answer is
// delayed by 2000 ms and the deadline is 200 ms; the bound of 1500 ms lies between the two, with
// room for a slow machine.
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
  // The exchange goes on in the background after the timeout, so the test waits for it instead of
  // leaving it running into the next one.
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
  // The matching lines come back whole and in log order. The second line holds the word secret but
  // none of the values searched for, so it isn't reported, and a secret found nowhere adds
  // nothing.
  EXPECT_EQ(LinesWithSecrets(log, {"abc123", "hunter2", "", "unused"}),
            (std::vector<std::string>{log[0].text, log[2].text}));
}

// The three lengths of the last group are covered: one byte left over gives two padding signs ("f"
// is "Zg=="), two give one, and three give none.
TEST(Base64EncodeTest, MatchesTheStandardAlphabetAndPadding)
{
  // The last row yields both special characters, + and /, and holds bytes above 0x7f, which must
  // not be treated as negative numbers. Its length is given explicitly because the zero byte would
  // otherwise end the string after two bytes.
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
