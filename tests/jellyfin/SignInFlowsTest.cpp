// SPDX-License-Identifier: GPL-2.0-or-later
#include "TestClock.h"
#include "jellyfin/JellyfinAuth.h"
#include "support/FakeServerFixture.h"

using orvane::jellyfin::JellyfinAuth;
using orvane::jellyfin::JellyfinClient;
using namespace nivra::test;
using namespace std::chrono_literals;

namespace
{

using Toasts = std::vector<std::string>;

const std::string SIGNED_IN = "info: Signed in";
const std::string SIGN_IN_FAILED = "error: Sign-in failed";
const std::string NO_ADDRESS = "warning: Set the server address first";

class SignInFlowsTest : public FakeServerTest
{
protected:
  void SetUp() override
  {
    FakeServerTest::SetUp();
    StoreCredentials("", "");
  }

  JellyfinAuth Auth() { return JellyfinAuth(ReadSettings(), clock); }

  void TypePassword(const std::string& userName, const std::string& password)
  {
    host.QueueKeyboardAnswer(true, userName);
    host.QueueKeyboardAnswer(true, password);
    typedSecrets.push_back(password);
  }

  void ExpectSignedOut() const
  {
    for (const char* key :
         {"jellyfinAccessToken", "jellyfinUserId", "jellyfinDisplayUsername", "jellyfinServerName"})
      EXPECT_EQ(host.GetString(key).value_or(""), "") << key;
    EXPECT_FALSE(host.GetBool("isLoggedIn").value_or(false));
  }

  void ExpectSignedInAsAdmin() const
  {
    const std::string token = host.GetString("jellyfinAccessToken").value_or("");
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(host.GetString("jellyfinUserId"), ADMIN_ID);
    EXPECT_EQ(host.GetString("jellyfinDisplayUsername"), ADMIN_NAME);
    EXPECT_EQ(host.GetString("jellyfinServerName"), "Harbour Media");
    EXPECT_EQ(host.GetBool("isLoggedIn"), true);
    EXPECT_EQ(server->Api("GET", "/Users/" + ADMIN_ID, token).status, 200);
  }

  // Approves the pending Quick Connect request when the flow first waits.
  void ApproveAtFirstPause()
  {
    clock->OnPause(
        [this]
        {
          if (clock->Pauses().size() == 1)
            server->ApproveQuickConnect("", ADMIN_NAME);
        });
  }

  std::shared_ptr<testhost::TestClock> clock = testhost::TestClock::At(0);
};

TEST_F(SignInFlowsTest, PasswordSignInStoresTheAccountAndTheServerName)
{
  host.QueueSelectAnswer(1);
  TypePassword(ADMIN_NAME, ADMIN_PASSWORD);
  Auth().RunLogin();

  ExpectSignedInAsAdmin();
  EXPECT_EQ(Shown(), Toasts{SIGNED_IN});

  const auto choice = host.SelectCalls();
  ASSERT_EQ(choice.size(), 1u);
  EXPECT_EQ(choice[0].heading, "Sign in with");
  EXPECT_EQ(choice[0].entries,
            (std::vector<std::string>{"Quick Connect", "User name and password"}));
  EXPECT_EQ(choice[0].selected, -1);
  const auto keyboards = host.KeyboardCalls();
  ASSERT_EQ(keyboards.size(), 2u);
  EXPECT_EQ(keyboards[0].heading, "User name");
  EXPECT_FALSE(keyboards[0].hidden);
  EXPECT_EQ(keyboards[1].heading, "Password");
  EXPECT_TRUE(keyboards[1].hidden);
  EXPECT_FALSE(keyboards[0].allowEmpty);
  EXPECT_TRUE(keyboards[1].allowEmpty);
  for (const auto& keyboard : keyboards)
    EXPECT_EQ(keyboard.initialText, "");
}

TEST_F(SignInFlowsTest, AnAccountWithoutPasswordSignsInWithAnEmptyOne)
{
  Json::Value scenario = Scenario();
  Json::Value guest;
  guest["name"] = "Guest";
  guest["password"] = "";
  scenario["users"].append(guest);
  server->LoadScenario(scenario);
  server->ClearRequests();

  host.QueueSelectAnswer(1);
  host.QueueKeyboardAnswer(true, "Guest");
  host.QueueKeyboardAnswer(true, "");
  Auth().RunLogin();

  EXPECT_EQ(Shown(), Toasts{SIGNED_IN});
  EXPECT_EQ(host.GetBool("isLoggedIn"), true);
  EXPECT_EQ(host.GetString("jellyfinDisplayUsername"), "Guest");
  const auto signIns = Received("POST", "/Users/AuthenticateByName");
  ASSERT_EQ(signIns.size(), 1u);
  const Json::Value body = ParseJson(signIns[0]["body"].asString());
  EXPECT_TRUE(body["Pw"].isString());
  EXPECT_EQ(body["Pw"].asString(), "");
}

struct CancelCase
{
  const char* name;
  std::function<void(testhost::KodiHost&)> script;
  size_t keyboards;
};

class CancelledSignInTest : public SignInFlowsTest, public ::testing::WithParamInterface<CancelCase>
{
};

TEST_P(CancelledSignInTest, EndsSilentlyWithoutSigningIn)
{
  GetParam().script(host);
  Auth().RunLogin();
  EXPECT_EQ(host.KeyboardCalls().size(), GetParam().keyboards);
  EXPECT_TRUE(Shown().empty());
  EXPECT_TRUE(host.SettingWrites().empty());
  EXPECT_TRUE(Received("POST", "/Users/AuthenticateByName").empty());
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, CancelledSignInTest,
    ::testing::Values(
        CancelCase{"ChoiceCancelled", [](testhost::KodiHost&) {}, 0},
        CancelCase{"UnknownChoice", [](testhost::KodiHost& h) { h.QueueSelectAnswer(2); }, 0},
        CancelCase{"UserNameCancelled", [](testhost::KodiHost& h) { h.QueueSelectAnswer(1); }, 1},
        CancelCase{"EmptyUserName",
                   [](testhost::KodiHost& h)
                   {
                     h.QueueSelectAnswer(1);
                     h.QueueKeyboardAnswer(true, "");
                   },
                   1},
        CancelCase{"PasswordCancelled",
                   [](testhost::KodiHost& h)
                   {
                     h.QueueSelectAnswer(1);
                     h.QueueKeyboardAnswer(true, "Tester");
                     h.QueueKeyboardAnswer(false, "");
                   },
                   2}),
    [](const ::testing::TestParamInfo<CancelCase>& info) { return info.param.name; });

TEST_F(SignInFlowsTest, PlainHttpOutsideTheLocalNetworkAsksBeforeAnyCredentialIsSent)
{
  // A host name counts as outside the local network; here it leads to the fake server.
  host.ResolveToLoopback("media.example.org");
  std::string address = server->BaseUrl();
  address.replace(address.find("127.0.0.1"), 9, "media.example.org");
  host.SetString("jellyfinServerAddress", address);
  server->ClearRequests();

  host.QueueYesNoAnswer(false);
  Auth().RunLogin();
  EXPECT_TRUE(Received().empty()) << "declined: nothing is sent";
  EXPECT_TRUE(host.KeyboardCalls().empty());
  EXPECT_TRUE(Shown().empty());
  const auto questions = host.YesNoCalls();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].heading, "Unencrypted connection");
  EXPECT_NE(questions[0].text.find("Sign in anyway?"), std::string::npos);

  host.QueueYesNoAnswer(true);
  host.QueueSelectAnswer(1);
  TypePassword(ADMIN_NAME, ADMIN_PASSWORD);
  Auth().RunLogin();
  EXPECT_EQ(Shown(), Toasts{SIGNED_IN});
  EXPECT_EQ(host.GetString("jellyfinUserId"), ADMIN_ID);
  EXPECT_EQ(Received("POST", "/Users/AuthenticateByName").size(), 1u);
  EXPECT_EQ(host.YesNoCalls().size(), 2u);

  // An address inside the local network, or https, asks nothing.
  host.SetString("jellyfinServerAddress", server->BaseUrl());
  host.QueueSelectAnswer(1);
  TypePassword(ADMIN_NAME, ADMIN_PASSWORD);
  Auth().RunLogin();
  EXPECT_EQ(host.YesNoCalls().size(), 2u);
}

TEST_F(SignInFlowsTest, WrongPasswordFailsWithOneNotification)
{
  host.QueueSelectAnswer(1);
  TypePassword(ADMIN_NAME, "not the password");
  Auth().RunLogin();
  EXPECT_EQ(Shown(), Toasts{SIGN_IN_FAILED});
  ExpectSignedOut();
}

TEST_F(SignInFlowsTest, WithoutServerAddressNothingIsAsked)
{
  host.SetString("jellyfinServerAddress", "");
  JellyfinAuth auth = Auth();
  auth.RunLogin();
  StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
  auth.TestConnection();
  EXPECT_EQ(Shown(), (Toasts{NO_ADDRESS, NO_ADDRESS}));
  EXPECT_TRUE(host.CurlRequests().empty());
  EXPECT_TRUE(host.SelectCalls().empty());
}

TEST_F(SignInFlowsTest, SwitchedOffQuickConnectGoesStraightToThePassword)
{
  Json::Value off;
  off["quickConnectEnabled"] = false;
  server->Control("PATCH", "/server", off);
  TypePassword(ADMIN_NAME, ADMIN_PASSWORD);
  Auth().RunLogin();
  EXPECT_TRUE(host.SelectCalls().empty());
  ExpectSignedInAsAdmin();
  EXPECT_EQ(Shown(), Toasts{SIGNED_IN});
}

TEST_F(SignInFlowsTest, QuickConnectIsOfferedWhenItsStateIsUnknown)
{
  Fault("GET", "/QuickConnect/Enabled", StatusFault(500));
  Auth().RunLogin();
  EXPECT_EQ(host.SelectCalls().size(), 1u);
  EXPECT_TRUE(Shown().empty());
}

TEST_F(SignInFlowsTest, QuickConnectShowsTheCodeUntilApproved)
{
  host.QueueSelectAnswer(0);
  ApproveAtFirstPause();
  Auth().RunLogin();

  ExpectSignedInAsAdmin();
  EXPECT_EQ(Shown(), Toasts{SIGNED_IN});
  EXPECT_TRUE(host.LogContains("pvr.nivra - LoginWithQuickConnect - Quick Connect authenticated"));

  const auto dialogs = host.ProgressDialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  const auto& dialog = dialogs[0];
  const std::string code = server->Control("GET", "/quickconnect")[0]["code"].asString();
  ASSERT_EQ(code.size(), 6u);
  EXPECT_EQ(dialog.heading, "Nivra PVR - Quick Connect");
  EXPECT_EQ(dialog.lines,
            (std::map<unsigned int, std::string>{
                {0, "On another signed-in device, open Quick Connect and enter this code:"},
                {1, "[B]" + code + "[/B]"},
                {2, "Waiting for the code to be approved..."}}));
  EXPECT_TRUE(dialog.canCancel);
  EXPECT_TRUE(dialog.barShown);
  EXPECT_TRUE(dialog.opened);
  EXPECT_TRUE(dialog.deleted);
  EXPECT_EQ(dialog.percentage, 1); // approved at the second poll
  EXPECT_EQ(Received("GET", "/QuickConnect/Connect").size(), 2u);
  // One poll interval of 3 seconds in steps of 200 ms.
  EXPECT_EQ(clock->Pauses(), std::vector<std::chrono::milliseconds>(15, 200ms));
}

TEST_F(SignInFlowsTest, QuickConnectPollsOnThroughFailedPollsWithoutLoggingTheSecret)
{
  host.QueueSelectAnswer(0);
  Fault("GET", "/QuickConnect/Connect", StatusFault(503), 2);
  clock->OnPause(
      [this]
      {
        if (clock->Pauses().size() == 1)
          server->ApproveQuickConnect("", ADMIN_NAME);
      });
  Auth().RunLogin();
  ExpectSignedInAsAdmin();
  EXPECT_EQ(Received("GET", "/QuickConnect/Connect").size(), 3u);
  EXPECT_EQ(host.CountLogLines(ADDON_LOG_ERROR, "/QuickConnect/Connect?secret=REDACTED"), 2u);
}

TEST_F(SignInFlowsTest, CancellingQuickConnectEndsAtOnceWithoutNotification)
{
  host.QueueSelectAnswer(0);
  host.SetProgressCancelAfterPolls(1); // cancelled right after the first poll
  EXPECT_FALSE(Auth().LoginWithQuickConnect());
  EXPECT_TRUE(
      host.LogContains("pvr.nivra - LoginWithQuickConnect - Quick Connect cancelled by user"));
  EXPECT_TRUE(clock->Pauses().empty());
  EXPECT_EQ(Received("GET", "/QuickConnect/Connect").size(), 1u);
  EXPECT_TRUE(host.ProgressDialogs().at(0).deleted);
  EXPECT_TRUE(Shown().empty());
  ExpectSignedOut();
}

// The instance's end (Kodi disabling the add-on, or quitting) ends the wait for approval within
// the pause under way, as it ends a request.
TEST_F(SignInFlowsTest, QuickConnectEndsWithTheStop)
{
  const auto stop = std::make_shared<orvane::utilities::StopSignal>();
  clock->OnPause([&] { stop->Raise(); });
  host.QueueSelectAnswer(0);
  JellyfinAuth(ReadSettings(), clock, stop).RunLogin();

  EXPECT_EQ(clock->Pauses().size(), 1u);
  EXPECT_EQ(Received("GET", "/QuickConnect/Connect").size(), 1u);
  EXPECT_TRUE(host.LogContains("pvr.nivra - LoginWithQuickConnect - Quick Connect ended: the "
                               "add-on stops"));
  EXPECT_TRUE(host.ProgressDialogs().at(0).deleted);
  EXPECT_TRUE(Shown().empty());
  ExpectSignedOut();
}

TEST_F(SignInFlowsTest, UnapprovedQuickConnectTimesOutAfterAHundredPolls)
{
  host.QueueSelectAnswer(0);
  Auth().RunLogin();
  EXPECT_EQ(Received("GET", "/QuickConnect/Connect").size(), 100u);
  EXPECT_EQ(clock->Pauses().size(), 100u * 15u); // about five minutes
  EXPECT_EQ(host.ProgressDialogs().at(0).percentage, 99);
  EXPECT_TRUE(host.ProgressDialogs().at(0).deleted);
  EXPECT_EQ(host.CountLogLines(ADDON_LOG_ERROR,
                               "pvr.nivra - LoginWithQuickConnect - Quick Connect timed out"),
            1u);
  EXPECT_EQ(Shown(), Toasts{"warning: Quick Connect timed out"});
  ExpectSignedOut();
}

TEST_F(SignInFlowsTest, ApprovedQuickConnectWhoseExchangeFailsEndsAtOnce)
{
  host.QueueSelectAnswer(0);
  ApproveAtFirstPause();
  Fault("POST", "/Users/AuthenticateWithQuickConnect", StatusFault(404));
  Auth().RunLogin();
  // No waiting for an approval that already happened.
  EXPECT_EQ(Received("GET", "/QuickConnect/Connect").size(), 2u);
  EXPECT_EQ(Received("POST", "/Users/AuthenticateWithQuickConnect").size(), 1u);
  EXPECT_EQ(clock->Pauses().size(), 15u);
  EXPECT_TRUE(host.ProgressDialogs().at(0).deleted);
  EXPECT_EQ(Shown(), Toasts{SIGN_IN_FAILED});
  ExpectSignedOut();
}

TEST_F(SignInFlowsTest, QuickConnectThatCannotStartShowsNoDialog)
{
  host.QueueSelectAnswer(0);
  Fault("POST", "/QuickConnect/Initiate", StatusFault(500));
  Auth().RunLogin();
  EXPECT_TRUE(host.ProgressDialogs().empty());
  EXPECT_TRUE(
      host.LogContains("pvr.nivra - LoginWithQuickConnect - Failed to initiate Quick Connect"));
  EXPECT_EQ(Shown(), Toasts{"error: Quick Connect could not be started"});
}

TEST_F(SignInFlowsTest, AStateAnswerOfTheWrongShapeIsLoggedAndAskedAgain)
{
  host.QueueSelectAnswer(0);
  ApproveAtFirstPause();
  Json::Value wrongTypes;
  wrongTypes["kind"] = "wrongTypes"; // "Authenticated" arrives as a string
  Fault("GET", "/QuickConnect/Connect", wrongTypes, 1);
  Auth().RunLogin();
  EXPECT_EQ(host.CountLogLines(ADDON_LOG_ERROR, "pvr.nivra - CheckQuickConnect - Quick Connect "
                                                "state unknown; asking again"),
            1u);
  EXPECT_TRUE(host.ProgressDialogs().at(0).deleted);
  ExpectSignedInAsAdmin();
  EXPECT_EQ(Shown(), Toasts{SIGNED_IN});
}

class SignOutTest : public SignInFlowsTest
{
};

TEST_F(SignOutTest, RevokesTheStoredTokenAndClearsTheAccount)
{
  StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
  host.SetString("jellyfinDisplayUsername", ADMIN_NAME);
  host.SetString("jellyfinServerName", "Harbour Media");
  Auth().RunLogout();

  const auto logout = Received("POST", "/Sessions/Logout");
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(server->Api("GET", "/Users/" + ADMIN_ID, ADMIN_TOKEN).status, 401);
  ExpectSignedOut();
  EXPECT_EQ(Shown(), Toasts{"info: Signed out"});
  EXPECT_TRUE(host.LogContains("pvr.nivra - RunLogout - User logged out"));
}

TEST_F(SignOutTest, EndsSignedOutWithoutTokenOrServer)
{
  for (const bool withToken : {false, true})
  {
    SCOPED_TRACE(withToken);
    host.ClearNotifications();
    server->ClearRequests();
    host.SetString("jellyfinServerAddress", withToken ? "http://127.0.0.1:1" : server->BaseUrl());
    StoreCredentials(withToken ? ADMIN_TOKEN : "", ADMIN_ID);
    host.SetString("jellyfinServerName", "Harbour Media");
    Auth().RunLogout();
    EXPECT_TRUE(Received().empty());
    ExpectSignedOut();
    EXPECT_EQ(Shown(), Toasts{"info: Signed out"});
  }
}

TEST_F(SignOutTest, RevokesTheTokenOfTheLatestSignInNotTheOneInUse)
{
  // The instance still uses the client of its last connection when the user signs in again.
  StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
  JellyfinAuth auth = Auth();
  auth.SetClient(std::make_shared<JellyfinClient>(ReadSettings()));
  host.QueueSelectAnswer(1);
  TypePassword(VIEWER_NAME, VIEWER_PASSWORD);
  auth.RunLogin();
  const std::string viewerToken = host.GetString("jellyfinAccessToken").value_or("");
  const std::string viewerId = host.GetString("jellyfinUserId").value_or("");
  ASSERT_NE(viewerToken, ADMIN_TOKEN);
  ASSERT_EQ(server->Api("GET", "/Users/" + viewerId, viewerToken).status, 200);

  auth.RunLogout();
  EXPECT_EQ(server->Api("GET", "/Users/" + viewerId, viewerToken).status, 401);
  ExpectSignedOut();
}

class ConnectionCheckTest : public SignInFlowsTest
{
};

TEST_F(ConnectionCheckTest, NamesTheServerBeforeSignInAndTellsARejectedSignInFromNoAnswer)
{
  const std::string unreachable = "error: The server could not be reached";
  struct Case
  {
    const char* name;
    std::string token;
    Json::Value fault; // on the path below, when not null
    std::string faultPath;
    std::string shown;
    std::vector<std::string> asked;
  };
  const std::vector<std::string> publicOnly = {"/System/Info/Public"};
  const std::vector<std::string> publicAndUser = {"/System/Info/Public", "/Users/" + ADMIN_ID};
  const Case cases[] = {
      {"no credentials",
       "",
       {},
       "",
       "info: Found Harbour Media (Jellyfin 10.11.11); sign in next",
       publicOnly},
      {"valid token",
       ADMIN_TOKEN,
       {},
       "",
       "info: Connected to Harbour Media (Jellyfin 10.11.11)",
       publicAndUser},
      {"revoked token",
       "0123456789abcdef0123456789abcdef",
       {},
       "",
       "error: The server rejected the stored sign-in; please sign in again",
       publicAndUser},
      {"forbidden user", ADMIN_TOKEN, StatusFault(403), "/Users/*",
       "error: The server rejected the stored sign-in; please sign in again", publicAndUser},
      {"failing server", ADMIN_TOKEN, StatusFault(503), "/Users/*", unreachable, publicAndUser},
      {"not the server", ADMIN_TOKEN, StatusFault(404), "/System/Info/Public",
       "error: No Jellyfin server answers at this address", publicOnly},
      // A server starting up, or a proxy in front of a server that is down.
      {"starting server", ADMIN_TOKEN, StatusFault(503), "/System/Info/Public", unreachable,
       publicOnly},
      {"proxy without server", "", StatusFault(502), "/System/Info/Public", unreachable,
       publicOnly},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    host.ClearNotifications();
    server->ClearFaults();
    server->ClearRequests();
    clock->ClearPauses();
    StoreCredentials(c.token, c.token.empty() ? "" : ADMIN_ID);
    if (!c.fault.isNull())
      Fault("GET", c.faultPath, c.fault);
    Auth().TestConnection();
    EXPECT_EQ(Shown(), Toasts{c.shown});
    std::vector<std::string> asked;
    for (const Json::Value& request : Received())
      asked.push_back(request["path"].asString());
    EXPECT_EQ(asked, c.asked);
    EXPECT_TRUE(clock->Pauses().empty()) << "one check, no retries";
  }

  // A stopped server.
  host.ClearNotifications();
  host.SetString("jellyfinServerAddress", "http://127.0.0.1:" + std::to_string(ClosedPort()));
  StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
  Auth().TestConnection();
  EXPECT_EQ(Shown(), Toasts{unreachable});
}

TEST_F(ConnectionCheckTest, ServerNameAndMissingDisplayNameAreStoredSilently)
{
  StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
  JellyfinAuth auth = Auth();
  EXPECT_EQ(auth.FetchAndStoreServerName(), SERVER_ID);
  EXPECT_EQ(host.GetString("jellyfinServerName"), "Harbour Media");
  EXPECT_EQ(host.GetString("jellyfinDisplayUsername"), ADMIN_NAME);

  // A stored display name is kept and not asked for again.
  host.SetString("jellyfinDisplayUsername", "Captain");
  server->ClearRequests();
  Auth().FetchAndStoreServerName();
  EXPECT_EQ(host.GetString("jellyfinDisplayUsername"), "Captain");
  EXPECT_TRUE(Received("GET", "/Users/" + ADMIN_ID).empty());

  // Failures change nothing and show nothing.
  Fault("GET", "/System/Info/Public", BodyFault("[1]"));
  host.SetString("jellyfinServerName", "Old Name");
  EXPECT_EQ(Auth().FetchAndStoreServerName(), "");
  EXPECT_EQ(host.GetString("jellyfinServerName"), "Old Name");
  EXPECT_EQ(host.CountLogLines(ADDON_LOG_ERROR,
                               "pvr.nivra - FetchServerInfo - No server name or id in the answer"),
            1u);
  EXPECT_TRUE(Shown().empty());
}

} // namespace
