// SPDX-License-Identifier: GPL-2.0-or-later
#include "TestClock.h"
#include "jellyfin/JellyfinClient.h"
#include "jellyfin/SharedClient.h"
#include "support/FakeServerFixture.h"

using orvane::jellyfin::Failure;
using orvane::jellyfin::JellyfinClient;
using orvane::jellyfin::SharedClient;
using namespace nivra::test;
using namespace std::chrono_literals;

namespace
{

class SessionApiTest : public FakeServerTest
{
protected:
  JellyfinClient Client() { return JellyfinClient(ReadSettings(), clock); }

  std::shared_ptr<testhost::TestClock> clock = testhost::TestClock::At(0);
};

TEST_F(SessionApiTest, AuthenticateNeedsStoredTokenAndUserAndNoRequestOtherwise)
{
  for (const auto& [token, userId] : {std::pair<std::string, std::string>{"", ADMIN_ID},
                                      std::pair<std::string, std::string>{ADMIN_TOKEN, ""}})
  {
    StoreCredentials(token, userId);
    EXPECT_FALSE(Client().Authenticate());
  }
  EXPECT_TRUE(Received().empty());
  EXPECT_TRUE(clock->Pauses().empty());
  EXPECT_TRUE(host.Log().empty());
}

TEST_F(SessionApiTest, AuthenticateChecksTheTokenFourTimesTwoSecondsApart)
{
  struct Case
  {
    const char* name;
    int failures; // answers 503 this often first
    std::string token;
    bool valid;
    size_t requests;
  };
  const Case cases[] = {
      {"valid at once", 0, ADMIN_TOKEN, true, 1},
      {"server starting", 2, ADMIN_TOKEN, true, 3},
      {"server never ready", 4, ADMIN_TOKEN, false, 4},
      {"token rejected", 0, "0123456789abcdef0123456789abcdef", false, 4},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    server->ClearRequests();
    host.ClearLog();
    clock->ClearPauses();
    if (c.failures > 0)
      Fault("GET", "/Users/*", StatusFault(503), c.failures);
    StoreCredentials(c.token, ADMIN_ID);

    EXPECT_EQ(Client().Authenticate(), c.valid);
    const auto checks = Received("GET", "/Users/" + ADMIN_ID);
    EXPECT_EQ(checks.size(), c.requests);
    EXPECT_EQ(clock->Pauses(), std::vector<std::chrono::milliseconds>(c.requests - 1, 2000ms));
    EXPECT_EQ(host.CountLogLines(ADDON_LOG_INFO, "pvr.nivra - AuthenticateInternal - Existing "
                                                 "token is valid for user " +
                                                     ADMIN_ID),
              c.valid ? 1u : 0u);
    EXPECT_EQ(host.CountLogLines(ADDON_LOG_WARNING,
                                 "pvr.nivra - AuthenticateInternal - Could not validate stored "
                                 "token after 4 attempts (server not ready or token expired); "
                                 "keeping credentials for retry"),
              c.valid ? 0u : 1u);
    // A failed check keeps the stored credentials for the next connection.
    EXPECT_EQ(host.GetString("jellyfinAccessToken"), c.token);
  }
}

TEST_F(SessionApiTest, OneTokenCheckTellsARejectedTokenFromAnAnswerThatCannotTell)
{
  const std::pair<Json::Value, Failure> cases[] = {
      {Json::Value(), Failure::NONE},
      {StatusFault(401), Failure::UNAUTHORIZED},
      {StatusFault(403), Failure::UNAUTHORIZED},
      {StatusFault(503), Failure::REFUSED},
      {BodyFault(R"({"Name":"no id"})"), Failure::UNUSABLE_ANSWER},
  };
  StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
  for (const auto& [fault, failure] : cases)
  {
    SCOPED_TRACE(fault.toStyledString());
    server->ClearFaults();
    if (!fault.isNull())
      Fault("GET", "/Users/*", fault);
    EXPECT_EQ(Client().CheckToken(), failure);
  }
}

TEST_F(SessionApiTest, AnAnswerOfTheWrongShapeFailsTheSignInReaders)
{
  StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
  for (const char* answer : {"[1, 2]", "42", R"("text")", R"({"Id": 7, "Name": [],
      "AccessToken": {}, "ServerName": false, "Code": 1, "Secret": null})"})
  {
    SCOPED_TRACE(answer);
    server->ClearFaults();
    host.ClearLog();
    Fault("*", "/*", BodyFault(answer));
    JellyfinClient client = Client();
    EXPECT_FALSE(client.ValidateToken());
    EXPECT_FALSE(client.AuthenticateByPassword(ADMIN_NAME, ADMIN_PASSWORD));
    orvane::jellyfin::ServerInfo info{"unchanged", "", ""};
    EXPECT_EQ(client.FetchServerInfo(info), Failure::UNUSABLE_ANSWER);
    EXPECT_EQ(info.name, "unchanged");
    std::string text = "unchanged";
    EXPECT_FALSE(client.StartQuickConnect(text));
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(client.GetAccessToken(), ADMIN_TOKEN);
    EXPECT_EQ(host.GetString("jellyfinAccessToken"), ADMIN_TOKEN);
    EXPECT_FALSE(host.LogContains("Exception"));
  }
}

TEST_F(SessionApiTest, PasswordSignInStoresTokenUserAndDisplayName)
{
  StoreCredentials("", "");
  JellyfinClient client = Client();
  ASSERT_TRUE(client.AuthenticateByPassword(ADMIN_NAME, ADMIN_PASSWORD));

  const auto signIn = Received("POST", "/Users/AuthenticateByName");
  ASSERT_EQ(signIn.size(), 1u);
  EXPECT_EQ(signIn[0]["body"].asString(), R"({"Pw":"kestrel lantern 42","Username":"Tester"})");
  const std::string token = client.GetAccessToken();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(client.GetUserId(), ADMIN_ID);
  EXPECT_EQ(host.GetString("jellyfinAccessToken"), token);
  EXPECT_EQ(host.GetString("jellyfinUserId"), ADMIN_ID);
  EXPECT_EQ(host.GetString("jellyfinDisplayUsername"), ADMIN_NAME);
  EXPECT_TRUE(
      host.LogContains("pvr.nivra - SetAuthFromResponse - Authenticated, userId: " + ADMIN_ID));
  // The new token works for the next client.
  EXPECT_TRUE(Client().Authenticate());
}

TEST_F(SessionApiTest, WrongPasswordStoresNothing)
{
  StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
  typedSecrets.push_back("not the password");
  JellyfinClient client = Client();
  EXPECT_FALSE(client.AuthenticateByPassword(ADMIN_NAME, "not the password"));
  EXPECT_EQ(client.GetAccessToken(), ADMIN_TOKEN);
  EXPECT_TRUE(host.SettingWrites().empty());
  // The refused request is the error; the sign-in adds what it meant.
  EXPECT_EQ(host.CountLogLines(ADDON_LOG_WARNING, "pvr.nivra - AuthenticateByPassword - "
                                                  "Authentication failed for user 'Tester'"),
            1u);
}

TEST_F(SessionApiTest, AnAnswerWithoutUserKeepsTheUserIdButStoresTheToken)
{
  StoreCredentials("", "previous-user");
  JellyfinClient client = Client();
  Json::Value answer;
  answer["AccessToken"] = "fresh-token";
  client.SetAuthFromResponse(answer);
  EXPECT_EQ(client.GetAccessToken(), "fresh-token");
  EXPECT_EQ(client.GetUserId(), "previous-user");
  EXPECT_EQ(host.GetString("jellyfinAccessToken"), "fresh-token");
  EXPECT_EQ(host.GetString("jellyfinUserId"), "previous-user");
}

TEST_F(SessionApiTest, QuickConnectIsOfferedUnlessTheServerPlainlySaysNo)
{
  struct Case
  {
    const char* name;
    std::function<void()> arrange;
    bool offered;
    bool unknown;
  };
  Json::Value garbage;
  garbage["kind"] = "garbage";
  const Case cases[] = {
      {"enabled", [] {}, true, false},
      {"disabled",
       []
       {
         Json::Value off;
         off["quickConnectEnabled"] = false;
         server->Control("PATCH", "/server", off);
       },
       false, false},
      {"error status", [] { Fault("GET", "/QuickConnect/Enabled", StatusFault(500)); }, true, true},
      {"not a boolean", [] { Fault("GET", "/QuickConnect/Enabled", BodyFault("\"no\"")); }, true,
       true},
      {"not JSON", [=] { Fault("GET", "/QuickConnect/Enabled", garbage); }, true, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    server->ClearFaults();
    host.ClearLog();
    c.arrange();
    EXPECT_EQ(Client().IsQuickConnectEnabled(), c.offered);
    EXPECT_EQ(host.CountLogLines(ADDON_LOG_INFO,
                                 "pvr.nivra - IsQuickConnectEnabled - Quick "
                                 "Connect availability unknown; offering it anyway"),
              c.unknown ? 1u : 0u);
  }
}

TEST_F(SessionApiTest, QuickConnectFromStartToApproval)
{
  StoreCredentials("", "");
  JellyfinClient client = Client();
  std::string code;
  ASSERT_TRUE(client.StartQuickConnect(code));
  EXPECT_EQ(code.size(), 6u);
  EXPECT_TRUE(host.LogContains("pvr.nivra - StartQuickConnect - Quick Connect code: " + code));

  std::string userId;
  std::string token;
  EXPECT_FALSE(client.CheckQuickConnect(userId, token));
  EXPECT_TRUE(client.IsQuickConnectPending());
  EXPECT_TRUE(token.empty());

  server->ApproveQuickConnect(code, ADMIN_NAME);
  ASSERT_TRUE(client.CheckQuickConnect(userId, token));
  EXPECT_FALSE(client.IsQuickConnectPending());
  EXPECT_EQ(userId, ADMIN_ID);
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(host.GetString("jellyfinAccessToken"), token);
  EXPECT_EQ(host.GetString("jellyfinUserId"), ADMIN_ID);
  EXPECT_EQ(host.GetString("jellyfinDisplayUsername"), ADMIN_NAME);

  // The exchange sent the secret of the request in its body.
  const auto polls = Received("GET", "/QuickConnect/Connect");
  const auto exchange = Received("POST", "/Users/AuthenticateWithQuickConnect");
  ASSERT_EQ(polls.size(), 2u);
  ASSERT_EQ(exchange.size(), 1u);
  const std::string secret = polls[0]["query"]["secret"][0].asString();
  EXPECT_EQ(exchange[0]["body"].asString(), R"({"Secret":")" + secret + R"("})");

  // Done: a further poll asks nothing.
  server->ClearRequests();
  EXPECT_FALSE(client.CheckQuickConnect(userId, token));
  EXPECT_TRUE(Received().empty());
}

TEST_F(SessionApiTest, QuickConnectWhoseExchangeFailsEndsTheRequest)
{
  StoreCredentials("", "");
  JellyfinClient client = Client();
  std::string code;
  ASSERT_TRUE(client.StartQuickConnect(code));
  server->ApproveQuickConnect(code, ADMIN_NAME);
  Fault("POST", "/Users/AuthenticateWithQuickConnect", StatusFault(404));

  std::string userId;
  std::string token;
  EXPECT_FALSE(client.CheckQuickConnect(userId, token));
  EXPECT_FALSE(client.IsQuickConnectPending());
  EXPECT_TRUE(token.empty());
  EXPECT_TRUE(host.SettingWrites().empty());
  EXPECT_EQ(host.CountLogLines(ADDON_LOG_WARNING, "pvr.nivra - CheckQuickConnect - Quick Connect "
                                                  "authorized but token exchange failed"),
            1u);
}

TEST_F(SessionApiTest, QuickConnectStartFailsWithoutCodeOrSecret)
{
  for (const char* answer : {R"({"Code":"123456"})", R"({"Secret":"ABCDEF"})", "{}"})
  {
    SCOPED_TRACE(answer);
    server->ClearFaults();
    host.ClearLog();
    Fault("POST", "/QuickConnect/Initiate", BodyFault(answer));
    std::string code = "unchanged";
    JellyfinClient client = Client();
    EXPECT_FALSE(client.StartQuickConnect(code));
    EXPECT_EQ(code, "unchanged");
    EXPECT_FALSE(client.IsQuickConnectPending());
    EXPECT_TRUE(
        host.LogContains("pvr.nivra - StartQuickConnect - Quick Connect initiation failed"));
  }
}

TEST_F(SessionApiTest, OddSecretsAndUserIdsCannotChangeTheUrl)
{
  Fault("POST", "/QuickConnect/Initiate", BodyFault(R"({"Code":"123456","Secret":"a&b=c/d#e"})"));
  StoreCredentials(ADMIN_TOKEN, "x/../y?z=1");
  JellyfinClient client = Client();
  std::string code;
  ASSERT_TRUE(client.StartQuickConnect(code));
  std::string userId;
  std::string token;
  client.CheckQuickConnect(userId, token);
  client.ValidateToken();

  const auto sent = host.CurlRequests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].url, server->BaseUrl() + "/QuickConnect/Connect?secret=a%26b%3dc%2fd%23e");
  EXPECT_EQ(sent[2].url, server->BaseUrl() + "/Users/x%2f..%2fy%3fz%3d1");
  const auto polls = Received("GET", "/QuickConnect/Connect");
  ASSERT_EQ(polls.size(), 1u);
  EXPECT_EQ(polls[0]["query"]["secret"][0].asString(), "a&b=c/d#e");
  EXPECT_EQ(polls[0]["query"].size(), 1u);
}

TEST_F(SessionApiTest, LogoutRevokesTheTokenOnlyWhenThereIsOne)
{
  StoreCredentials("", "");
  Client().Logout();
  EXPECT_TRUE(Received().empty());
  EXPECT_TRUE(host.Log().empty());

  StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
  JellyfinClient client = Client();
  client.Logout();
  const auto logout = Received("POST", "/Sessions/Logout");
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0]["body"].asString(), "{}");
  EXPECT_NE(logout[0]["headers"]["Authorization"].asString().find("Token=\"" + ADMIN_TOKEN + "\""),
            std::string::npos);
  EXPECT_TRUE(host.LogContains("pvr.nivra - Logout - Requested server-side token revocation"));
  EXPECT_EQ(server->Api("GET", "/Users/" + ADMIN_ID, ADMIN_TOKEN).status, 401);
  // The client and the settings keep their values; the sign-out flow clears the settings.
  EXPECT_EQ(client.GetAccessToken(), ADMIN_TOKEN);
  EXPECT_EQ(host.GetString("jellyfinAccessToken"), ADMIN_TOKEN);
}

TEST_F(SessionApiTest, ServerNameAndIdComeFromThePublicInformation)
{
  orvane::jellyfin::ServerInfo info;
  EXPECT_EQ(Client().FetchServerInfo(info), Failure::NONE);
  EXPECT_EQ(info.name, "Harbour Media");
  EXPECT_EQ(info.id, SERVER_ID);
  EXPECT_FALSE(info.version.empty());

  info = {"unchanged", "", ""};
  // What answers 404 is no Jellyfin server; a 5xx is a server starting or a proxy without one.
  Fault("GET", "/System/Info/Public", StatusFault(404), 1);
  EXPECT_EQ(Client().FetchServerInfo(info), Failure::REFUSED);
  Fault("GET", "/System/Info/Public", StatusFault(500), 1);
  EXPECT_EQ(Client().FetchServerInfo(info), Failure::NO_ANSWER);
  Fault("GET", "/System/Info/Public", BodyFault(R"({"Version":"10.11.0"})"), 1);
  EXPECT_EQ(Client().FetchServerInfo(info), Failure::UNUSABLE_ANSWER);
  Fault("GET", "/System/Info/Public", BodyFault(R"({"ServerName":"Attic"})"), 1);
  EXPECT_EQ(Client().FetchServerInfo(info), Failure::UNUSABLE_ANSWER);
  EXPECT_EQ(info.name, "unchanged");
}

Json::Value Library(const std::string& name, const Json::Value& folders)
{
  Json::Value library;
  library["Id"] = "f60718293a4b5c6d7e8f90a1b2c3d4e5";
  library["Name"] = name;
  library["Folders"] = folders;
  return library;
}

Json::Value Folders(std::vector<std::pair<Json::Int64, Json::Int64>> spaces)
{
  Json::Value folders(Json::arrayValue);
  for (const auto& [free, used] : spaces)
  {
    Json::Value folder;
    folder["Path"] = "/srv/media/recordings";
    folder["FreeSpace"] = free;
    folder["UsedSpace"] = used;
    folders.append(folder);
  }
  return folders;
}

TEST_F(SessionApiTest, StorageIsTheFirstFolderOfTheFirstRecordingsLibrary)
{
  struct Case
  {
    const char* name;
    std::vector<Json::Value> libraries;
    bool found;
    uint64_t total;
    uint64_t used;
  };
  const Case cases[] = {
      {"recordings after another library",
       {Library("Movies", Folders({{1, 2}})), Library("Recordings", Folders({{1000, 24}, {5, 5}}))},
       true,
       1024,
       24},
      {"two recordings libraries",
       {Library("Recordings", Folders({{10, 20}})), Library("Recordings", Folders({{99, 99}}))},
       true,
       30,
       20},
      {"folder not examined", {Library("Recordings", Folders({{-1, -1}}))}, true, 0, 0},
      {"negative free space only", {Library("Recordings", Folders({{-1, 512}}))}, true, 512, 512},
      {"empty folders", {Library("Recordings", Json::Value(Json::arrayValue))}, false, 0, 0},
      {"name differs in case", {Library("recordings", Folders({{1, 1}}))}, false, 0, 0},
      {"no libraries", {}, false, 0, 0},
  };
  StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Json::Value storage;
    storage["Libraries"] = Json::Value(Json::arrayValue);
    for (const auto& library : c.libraries)
      storage["Libraries"].append(library);
    server->Control("PUT", "/storage", storage);
    uint64_t total = 77;
    uint64_t used = 77;
    EXPECT_EQ(Client().GetStorageInfo(total, used), c.found);
    EXPECT_EQ(total, c.total);
    EXPECT_EQ(used, c.used);
  }
}

TEST_F(SessionApiTest, StorageFailuresLeaveTheOutputs)
{
  StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
  uint64_t total = 77;
  uint64_t used = 77;
  server->SetVersion("10.10"); // no storage endpoint before 10.11
  EXPECT_FALSE(Client().GetStorageInfo(total, used));
  server->SetVersion("10.11");
  Fault("GET", "/System/Info/Storage", BodyFault(R"({"ProgramDataFolder":{}})"), 1);
  EXPECT_FALSE(Client().GetStorageInfo(total, used));
  EXPECT_EQ(total, 77u);
  EXPECT_EQ(used, 77u);

  Fault("GET", "/System/Info/Storage",
        BodyFault(R"({"Libraries":[{"Name":"Recordings","Folders":{"a":1}}]})"), 1);
  EXPECT_FALSE(Client().GetStorageInfo(total, used));
  EXPECT_TRUE(host.LogContains("pvr.nivra - GetStorageInfo - Exception parsing storage info: "));
}

// Kodi asks for the drive space every few seconds: a server that cannot answer is asked once per
// connection, not every time.
TEST_F(SessionApiTest, StorageIsAskedForOnceWhenTheServerCannotAnswer)
{
  StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
  server->SetVersion("10.10");
  JellyfinClient client = Client();
  uint64_t total = 0;
  uint64_t used = 0;
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(client.GetStorageInfo(total, used));
  EXPECT_EQ(Received("GET", "/System/Info/Storage").size(), 1u);
  EXPECT_EQ(host.CountLogLines(ADDON_LOG_ERROR, "GET failed with status 404"), 1u);

  server->SetVersion("10.11");
  EXPECT_TRUE(Client().GetStorageInfo(total, used)); // the next connection's client asks again
}

TEST_F(SessionApiTest, ImageUrlsCarryTheTagOnlyWhenThereIsOne)
{
  JellyfinClient client = Client();
  const std::string base = server->BaseUrl();
  EXPECT_EQ(client.GetBaseUrl(), base);
  EXPECT_EQ(client.BuildImageUrl("1e6c5b4a", ""), base + "/Items/1e6c5b4a/Images/Primary");
  EXPECT_EQ(client.BuildImageUrl("1e6c5b4a", "8b1f"),
            base + "/Items/1e6c5b4a/Images/Primary?tag=8b1f");
}

TEST_F(SessionApiTest, SharedClientHandsOutCopiesThatOutliveAReplacement)
{
  SharedClient holder;
  EXPECT_EQ(holder.Get(), nullptr);

  auto first = std::make_shared<JellyfinClient>(ReadSettings());
  std::weak_ptr<JellyfinClient> firstAlive = first;
  holder.SetClient(std::move(first));
  std::shared_ptr<JellyfinClient> inUse = holder.Get();

  holder.SetClient(std::make_shared<JellyfinClient>(ReadSettings()));
  EXPECT_NE(holder.Get(), inUse);
  EXPECT_FALSE(firstAlive.expired()); // still in use by a request
  inUse.reset();
  EXPECT_TRUE(firstAlive.expired());
}

} // namespace
