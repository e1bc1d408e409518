// SPDX-License-Identifier: GPL-2.0-or-later
// The instance's main flow when the server becomes reachable, driven the way the connection
// monitor drives it, with Kodi's side of the instance recorded by the test host.
#include "Orvane.h"
#include "OrvaneAddon.h"
#include "support/FakeServerFixture.h"
#include "support/ProcessThreads.h"

using namespace nivra::test;

namespace
{

class ConnectionFlowTest : public FakeServerTest
{
protected:
  void SetUp() override
  {
    FakeServerTest::SetUp();
    Json::Value scenario = Scenario();
    scenario["channels"] = ParseJson(R"([
      {"id": "a2000000000000000000000000000001", "name": "First", "number": "1"},
      {"id": "a2000000000000000000000000000002", "name": "Second", "number": "2"}])");
    server->LoadScenario(scenario);
    server->ClearRequests();
  }

  // The instance as Kodi creates it, but not started: the test plays the connection monitor.
  std::unique_ptr<orvane::Orvane> MakeInstance()
  {
    info = std::make_unique<kodi::addon::IInstanceInfo>(kodi.Struct());
    return std::make_unique<orvane::Orvane>(*info);
  }

  std::vector<std::string> ChannelNames()
  {
    kodi.GetChannels(false);
    std::vector<std::string> names;
    for (const PVR_CHANNEL& channel : kodi.Record().channels)
      names.push_back(channel.strChannelName);
    return names;
  }

  // Polls until done() holds, for at most 20 seconds; answers done().
  static bool WaitUntil(const std::function<bool()>& done)
  {
    for (int i = 0; i < 200 && !done(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return done();
  }

  testhost::PvrInstance kodi;
  std::unique_ptr<kodi::addon::IInstanceInfo> info;
};

TEST_F(ConnectionFlowTest, NotSignedInMakesNoRequestAndStartsNothing)
{
  auto instance = MakeInstance();
  const int threads = ThreadCount();
  EXPECT_TRUE(instance->ConnectionEstablished());
  EXPECT_TRUE(Received().empty());
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_TRUE(host.LogContains("ConnectionEstablished - Not logged in, skipping authentication. "
                               "Use addon settings to log in."));
  EXPECT_EQ(kodi.GetChannels(false), PVR_ERROR_NO_ERROR);
  EXPECT_TRUE(kodi.Record().channels.empty());

  kodi::addon::PVREPGTagsResultSet results(kodi.Pvr(), kodi.Handle());
  EXPECT_EQ(instance->GetEPGForChannel(1, 0, 100, results), PVR_ERROR_NO_ERROR);
}

TEST_F(ConnectionFlowTest, SignedInLoadsChannelsAndTellsKodi)
{
  StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
  auto instance = MakeInstance();
  // Signed in, Kodi hears a server error until the first load.
  EXPECT_EQ(kodi.GetChannels(false), PVR_ERROR_SERVER_ERROR);

  const int threads = ThreadCount();
  ASSERT_TRUE(instance->ConnectionEstablished());
  EXPECT_EQ(kodi.Record().channelTriggers, 1);
  EXPECT_EQ(kodi.Record().groupTriggers, 1);
  EXPECT_EQ(ChannelNames(), (std::vector<std::string>{"First", "Second"}));
  EXPECT_EQ(kodi.GetChannelGroups(false), PVR_ERROR_NO_ERROR);
  ASSERT_EQ(kodi.Record().groups.size(), 1u);
  EXPECT_STREQ(kodi.Record().groups[0].strGroupName, "Jellyfin");
  EXPECT_EQ(host.GetString("jellyfinServerName"), "Harbour Media");
  // The server's id the connection learnt is the loader's: it is asked for once.
  EXPECT_EQ(Received("GET", "/System/Info/Public").size(), 1u);
  EXPECT_TRUE(
      host.LogContains("ConnectionEstablished Connecting to Jellyfin at " + server->BaseUrl()));
  // The update thread, and the playback reports' worker of the resolver the connection built.
  EXPECT_EQ(ThreadCount(), threads + 2);

  // A second connection replaces the client and the update thread: still one of each.
  kodi.ClearRecord();
  ASSERT_TRUE(instance->ConnectionEstablished());
  EXPECT_EQ(ThreadCount(), threads + 2);
  EXPECT_EQ(kodi.Record().channelTriggers, 1);
  EXPECT_EQ(kodi.Record().groupTriggers, 1);

  std::string connection;
  instance->GetConnectionString(connection);
  EXPECT_EQ(connection, server->BaseUrl());
}

TEST_F(ConnectionFlowTest, AFailedReloadKeepsTheChannelsOfTheLastGoodLoad)
{
  StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
  auto instance = MakeInstance();
  ASSERT_TRUE(instance->ConnectionEstablished());
  Fault("GET", "/LiveTv/Channels", StatusFault(500));
  EXPECT_FALSE(instance->ConnectionEstablished());
  EXPECT_EQ(ChannelNames(), (std::vector<std::string>{"First", "Second"}));
  orvane::data::Channel channel(nullptr);
  EXPECT_TRUE(instance->GetChannel(kodi.Record().channels[0].iUniqueId, channel));
}

TEST_F(ConnectionFlowTest, ASettingChangeReloadsChannelsOnTheUpdateThread)
{
  StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
  auto instance = MakeInstance();
  ASSERT_TRUE(instance->ConnectionEstablished());
  server->ClearRequests();

  kodi.ClearRecord();
  instance->OnSettingChanged("maxResolution", kodi::addon::CSettingValue("2"));
  WaitUntil([&] { return kodi.Record().channelTriggers >= 1; });
  EXPECT_EQ(kodi.Record().channelTriggers, 1);
  EXPECT_EQ(Received("GET", "/LiveTv/Channels").size(), 1u);
  EXPECT_FALSE(instance->IsChannelReloadPending());
}

TEST_F(ConnectionFlowTest, ASettingChangedWhileChannelsReloadAsksForAnotherReload)
{
  StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
  auto instance = MakeInstance();
  ASSERT_TRUE(instance->ConnectionEstablished());
  server->ClearRequests();
  kodi.ClearRecord();
  Json::Value slowAnswer;
  slowAnswer["kind"] = "delay";
  slowAnswer["delayMs"] = 3000;
  Fault("GET", "/LiveTv/Channels", slowAnswer, 1);

  host.SetInt("maxResolution", 2);
  instance->OnSettingChanged("maxResolution", kodi::addon::CSettingValue("2"));
  // The reload's request has reached the server, which answers it three seconds later.
  ASSERT_TRUE(WaitUntil([&] { return !Received("GET", "/LiveTv/Channels").empty(); }));
  ASSERT_EQ(kodi.Record().channelTriggers, 0);
  host.SetInt("maxResolution", 1);
  instance->OnSettingChanged("maxResolution", kodi::addon::CSettingValue("1"));

  WaitUntil([&] { return kodi.Record().channelTriggers >= 2; });
  EXPECT_EQ(kodi.Record().channelTriggers, 2);
  EXPECT_EQ(Received("GET", "/LiveTv/Channels").size(), 2u);
}

// Kodi reports every stored setting back after each write of the add-on (the server name it
// stores on connecting, for one), the notification switch the instance never reads included.
TEST_F(ConnectionFlowTest, AStartLoadsTheChannelsOnceWhileKodiReportsEverySettingBack)
{
  StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
  host.SetBool("showNotifications", true);
  host.SetInt("maxResolution", 3);
  COrvaneAddon addon;
  host.Interface()->addonBase = &addon;
  host.SetReportSettingWrites(true);
  kodi::addon::IInstanceInfo instanceInfo(kodi.Struct());
  KODI_ADDON_INSTANCE_HDL handle = nullptr;
  ASSERT_EQ(addon.CreateInstance(instanceInfo, handle), ADDON_STATUS_OK);
  auto* instance = static_cast<orvane::Orvane*>(handle);

  EXPECT_TRUE(WaitUntil([&] { return kodi.Record().channelTriggers >= 1; }));
  EXPECT_GE(host.MaxSettingReportDepth(), 1);
  EXPECT_FALSE(instance->IsChannelReloadPending());
  EXPECT_EQ(Received("GET", "/LiveTv/Channels").size(), 1u);

  addon.DestroyInstance(instanceInfo, handle);
  delete instance;
  host.Interface()->addonBase = nullptr;
}

// Four token checks two seconds apart per connection: this test takes about 12 seconds.
TEST_F(ConnectionFlowTest, ARejectedTokenIsReportedOnceUntilASuccess)
{
  StoreCredentials("0123456789abcdef0123456789abcdef", ADMIN_ID);
  auto instance = MakeInstance();
  EXPECT_FALSE(instance->ConnectionEstablished());
  EXPECT_FALSE(instance->ConnectionEstablished());
  EXPECT_EQ(Shown(), std::vector<std::string>{
                         "error: The server rejected the stored sign-in; please sign in again"});
  // The refused checks are the errors; each connection adds what they meant.
  EXPECT_EQ(host.CountLogLines(ADDON_LOG_WARNING, "Authentication failed. Token may have expired"),
            2u);
  EXPECT_EQ(kodi.GetChannels(false), PVR_ERROR_SERVER_ERROR);
}

TEST_F(ConnectionFlowTest, AnInsecureRemoteAddressIsWarnedAboutOnce)
{
  // A public-looking name that resolves to nothing: the warning comes before any request.
  host.SetString("jellyfinServerAddress", "http://media.invalid");
  StoreCredentials(ADMIN_TOKEN, "");
  auto instance = MakeInstance();
  instance->ConnectionEstablished();
  instance->ConnectionEstablished();
  EXPECT_EQ(host.CountLogLines(ADDON_LOG_ERROR, "Authentication failed"), 2u);
  const auto shown = Shown();
  EXPECT_EQ(std::count(shown.begin(), shown.end(),
                       "warning: The connection to the server is not encrypted and leaves your "
                       "local network"),
            1);
}

} // namespace
