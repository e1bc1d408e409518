// SPDX-License-Identifier: GPL-2.0-or-later
// The built libpvr.nivra.so, driven only through what Kodi sees: its three exported functions,
// the callbacks ADDON_Create installs and the PVR instance's C function table.
#include "AddonLibrary.h"
#include "KodiTestHost.h"
#include "LoopbackServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

namespace
{

// Checks how the compiled add-on reports versions, creates instances and handles settings, with a
// test host answering in Kodi's place. The host is reached through KodiHost::Get and held by
// reference, so the constructor resets it and then fills in path, strings and device id. A test
// adds the settings it needs, calls CreateAddon, and then passes PvrInstance structs to
// library.CreateInstance. Settings that matter at start therefore have to be written before those
// calls. Instances that were created are destroyed through the library before their structs go out
// of scope.
class AddonLibraryTest : public ::testing::Test
{
protected:
  AddonLibraryTest() : host(testhost::KodiHost::Get())
  {
    // The reset has to come before the three calls below, or it would undo them.
    host.Reset();
    host.SetAddonPath(NIVRA_ADDON_DIR);
    host.LoadStrings(std::string(NIVRA_ADDON_DIR) +
                     "/resources/language/resource.language.en_gb/strings.po");
    // With a stored id the add-on has no reason to write one at start. The last test removes this
    // entry to get the first-start behaviour.
    host.SetString("deviceId", "3f1c2a9e-0d4b-4c7e-9a21-5b6c7d8e9f00");
  }

  // Call it after the settings are in place. A failed ASSERT returns from this method and not from
  // the test that called it, and it needs the void return type.
  void CreateAddon()
  {
    ASSERT_TRUE(library.IsLoaded()) << library.Error();
    ASSERT_EQ(library.Create(), ADDON_STATUS_OK);
  }

  testhost::KodiHost& host;
  // Built as a member, so the library is loaded before the constructor's body resets the host. Its
  // Create function runs later, in CreateAddon.
  testhost::AddonLibrary library{NIVRA_LIBRARY_PATH};
};

TEST_F(AddonLibraryTest, ReportsTheApiVersionsOfTheDevKitItWasBuiltWith)
{
  // CreateAddon is not needed here: the version functions answer from the loaded library before
  // Create has run.
  ASSERT_TRUE(library.IsLoaded()) << library.Error();
  struct Row
  {
    int type;
    const char* version;
    const char* minVersion;
  };
  // The version and the minimum are independent: the audio engine row pairs 0.0.0 with a minimum
  // of 1.1.0. The numbers 113, 9999 and -1 get 0.0.0 for both, and a null pointer would fail
  // EXPECT_STREQ. The PVR version comes from the kit's macro, so that row follows the kit in use,
  // while its minimum is fixed.
  const Row rows[] = {
      {ADDON_GLOBAL_MAIN, "2.0.2", "2.0.0"},
      {ADDON_GLOBAL_GENERAL, "1.0.5", "1.0.4"},
      {ADDON_GLOBAL_FILESYSTEM, "1.1.8", "1.1.7"},
      {ADDON_GLOBAL_TOOLS, "1.0.4", "1.0.0"},
      {ADDON_GLOBAL_AUDIOENGINE, "0.0.0", "1.1.0"},
      {ADDON_INSTANCE_AUDIODECODER, "0.0.0", "4.0.0"},
      {ADDON_INSTANCE_GAME, "0.0.0", "3.0.0"},
      // 8.2.0 in Kodi 20's kit, 8.3.0 in Kodi 21's; both accept 8.2.0
      {ADDON_INSTANCE_PVR, ADDON_INSTANCE_VERSION_PVR, "8.2.0"},
      {ADDON_INSTANCE_VFS, "0.0.0", "3.0.1"},
      {113, "0.0.0", "0.0.0"},
      {9999, "0.0.0", "0.0.0"},
      {-1, "0.0.0", "0.0.0"},
  };
  for (const Row& row : rows)
  {
    EXPECT_STREQ(library.GetTypeVersion(row.type), row.version) << row.type;
    EXPECT_STREQ(library.GetTypeMinVersion(row.type), row.minVersion) << row.type;
  }
}

TEST_F(AddonLibraryTest, CreateLogsThroughKodiWithThePrefix)
{
  CreateAddon();
  // The exact count also catches a message that is logged twice.
  EXPECT_EQ(host.CountLogLines(ADDON_LOG_INFO, "pvr.nivra - Create starting Nivra PVR client..."),
            1u);
}

TEST_F(AddonLibraryTest, CreatesOnlyPvrInstancesAndAnswersKodisBasicQuestions)
{
  CreateAddon();

  // A refused type leaves the handle null, so there is no instance to destroy afterwards.
  testhost::PvrInstance wrongType(ADDON_INSTANCE_INPUTSTREAM, "input-1");
  EXPECT_EQ(library.CreateInstance(wrongType.Struct()), ADDON_STATUS_UNKNOWN);
  EXPECT_EQ(wrongType.Struct()->hdl, nullptr);

  testhost::PvrInstance pvr;
  ASSERT_EQ(library.CreateInstance(pvr.Struct()), ADDON_STATUS_OK);
  ASSERT_NE(pvr.Struct()->hdl, nullptr);

  // Zeroed first, so an expected true must have been set by the add-on and an untouched flag reads
  // as false instead of garbage.
  PVR_ADDON_CAPABILITIES capabilities{};
  ASSERT_EQ(pvr.ToAddon().GetCapabilities(pvr.Pvr(), &capabilities), PVR_ERROR_NO_ERROR);
  EXPECT_TRUE(capabilities.bSupportsEPG);
  EXPECT_TRUE(capabilities.bSupportsTV);
  EXPECT_FALSE(capabilities.bSupportsRadio);
  EXPECT_TRUE(capabilities.bSupportsRecordings);
  EXPECT_TRUE(capabilities.bSupportsTimers);
  EXPECT_TRUE(capabilities.bSupportsChannelGroups);
  EXPECT_TRUE(capabilities.bSupportsRecordingPlayCount);
  EXPECT_TRUE(capabilities.bSupportsLastPlayedPosition);
  EXPECT_TRUE(capabilities.bSupportsRecordingEdl);
  EXPECT_TRUE(capabilities.bSupportsRecordingsDelete);
  EXPECT_FALSE(capabilities.bSupportsRecordingsRename);
  EXPECT_FALSE(capabilities.bSupportsRecordingsLifetimeChange);
  EXPECT_FALSE(capabilities.bSupportsDescrambleInfo);
  EXPECT_FALSE(capabilities.bSupportsProviders);
  EXPECT_FALSE(capabilities.bSupportsEPGEdl);
  EXPECT_FALSE(capabilities.bSupportsRecordingsUndelete);
  EXPECT_FALSE(capabilities.bSupportsChannelScan);
  EXPECT_FALSE(capabilities.bSupportsChannelSettings);
  EXPECT_FALSE(capabilities.bHandlesInputStream);
  EXPECT_FALSE(capabilities.bHandlesDemuxing);
  EXPECT_FALSE(capabilities.bSupportsAsyncEPGTransfer);
  EXPECT_FALSE(capabilities.bSupportsRecordingSize);

  char text[128] = {};
  ASSERT_EQ(pvr.ToAddon().GetBackendName(pvr.Pvr(), text, sizeof(text)), PVR_ERROR_NO_ERROR);
  EXPECT_STREQ(text, "Nivra PVR");
  EXPECT_EQ(pvr.ToAddon().SetEPGMaxPastDays(pvr.Pvr(), 3), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(pvr.ToAddon().SetEPGMaxFutureDays(pvr.Pvr(), 7), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(pvr.ToAddon().OnPowerSavingActivated(pvr.Pvr()), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(pvr.ToAddon().OnPowerSavingDeactivated(pvr.Pvr()), PVR_ERROR_NO_ERROR);

  library.DestroyInstance(pvr.Struct());
  // Counted after the instance is gone, so whatever it held open must have been given back by
  // then.
  EXPECT_EQ(host.OpenHandles(), 0);
}

TEST_F(AddonLibraryTest, RestartButtonAsksKodiForARestartFromThenOn)
{
  CreateAddon();
  EXPECT_EQ(library.SettingChangeString("restartAddon", "trigger"), ADDON_STATUS_OK); // no instance

  testhost::PvrInstance pvr;
  ASSERT_EQ(library.CreateInstance(pvr.Struct()), ADDON_STATUS_OK);
  // An empty value is not a press of the button, so no restart is asked for yet.
  EXPECT_EQ(library.SettingChangeString("restartAddon", ""), ADDON_STATUS_OK);
  EXPECT_EQ(library.SettingChangeString("restartAddon", "trigger"), ADDON_STATUS_NEED_RESTART);
  // The add-on puts the setting back to empty, so the stored value does not stay at "trigger".
  EXPECT_EQ(host.GetString("restartAddon"), "");
  // The request sticks: a change to another setting now gets the restart answer too.
  EXPECT_EQ(library.SettingChangeString("maxResolution", "2"), ADDON_STATUS_NEED_RESTART);
  library.DestroyInstance(pvr.Struct());
}

TEST_F(AddonLibraryTest, ARepeatedInstanceIdIsCreatedButTheFirstKeepsTheSettingsEntry)
{
  CreateAddon();
  testhost::PvrInstance first(ADDON_INSTANCE_PVR, "same-id");
  testhost::PvrInstance second(ADDON_INSTANCE_PVR, "same-id");
  ASSERT_EQ(library.CreateInstance(first.Struct()), ADDON_STATUS_OK);
  ASSERT_EQ(library.CreateInstance(second.Struct()), ADDON_STATUS_OK);
  EXPECT_NE(second.Struct()->hdl, nullptr);
  EXPECT_NE(second.Struct()->hdl, first.Struct()->hdl);

  // Destroying the first removes the only entry: setting changes then reach no instance.
  library.DestroyInstance(first.Struct());
  // The same call returns ADDON_STATUS_NEED_RESTART when it reaches an instance, so OK shows that
  // the second one, though alive, has no entry.
  EXPECT_EQ(library.SettingChangeString("restartAddon", "trigger"), ADDON_STATUS_OK);
  library.DestroyInstance(second.Struct());
}

// The version Kodi installs and updates by (the built addon.xml's) is the one the add-on tells
// Kodi's PVR screens and the server; the releases of every Kodi line stay above 22.20.1, which the
// first release carried for each of them.
TEST_F(AddonLibraryTest, ReportsAndSendsTheVersionOfItsAddonXml)
{
  std::ifstream file(NIVRA_BUILT_ADDON_XML);
  const std::string addonXml{std::istreambuf_iterator<char>(file), {}};
  std::smatch version;
  // Excluding ">" keeps the match inside the addon tag, so a version attribute of another element
  // cannot be taken by mistake.
  ASSERT_TRUE(std::regex_search(addonXml, version,
                                std::regex(R"re(<addon[^>]*version="22\.(\d+)\.(\d+)")re")))
      << addonXml;
  const int line = std::stoi(version[1]);
  const int release = std::stoi(version[2]);
  // 22.20.1 fails, while 22.20.2 and 22.21.0 pass.
  EXPECT_TRUE(line > 20 || (line == 20 && release > 1)) << version[0];
  const std::string expected = "22." + version[1].str() + "." + version[2].str();

  // Declared before the instance, so it is still there when the instance is destroyed. An empty
  // JSON object is enough, since the test looks at the requests and not at the answers.
  testhost::LoopbackServer server(
      [](const std::string&) {
        return testhost::LoopbackServer::Answer{200, "{}", {}};
      });
  host.SetString("jellyfinServerAddress", server.BaseUrl());
  host.SetBool("isLoggedIn", true);
  host.SetString("jellyfinAccessToken", "0123456789abcdef0123456789abcdef");
  host.SetString("jellyfinUserId", "user-1");
  CreateAddon();
  testhost::PvrInstance pvr;
  ASSERT_EQ(library.CreateInstance(pvr.Struct()), ADDON_STATUS_OK);
  char text[64] = {};
  ASSERT_EQ(pvr.ToAddon().GetBackendVersion(pvr.Pvr(), text, sizeof(text)), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(text, expected);

  // The leading line break and the exclusion of "\r" confine the match to the Authorization
  // header's own line.
  const std::regex sentVersion(R"re(\r\nAuthorization: [^\r]*Version="([^"]*)")re");
  std::string sent;
  // The requests arrive in their own time, so poll up to 200 times 50 ms, about ten seconds, and
  // stop once a version is found. On a timeout the text stays empty and the comparison below
  // fails.
  for (int i = 0; i < 200 && sent.empty(); ++i)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const std::string& request : server.Requests())
      if (std::smatch found; std::regex_search(request, found, sentVersion))
        sent = found[1];
  }
  EXPECT_EQ(sent, expected) << "the version in the server's requests";
  library.DestroyInstance(pvr.Struct());
}

// Kodi reports every setting back whenever the add-on writes one; the first start writes the
// new device id, and those reports must neither loop nor count as changes.
TEST_F(AddonLibraryTest, SettingReportsAfterTheAddonsOwnWritesDoNotLoop)
{
  host.RemoveSetting("deviceId");
  host.SetString("jellyfinServerAddress", "http://127.0.0.1:1");
  host.SetInt("maxStreamingBitrate", 7);
  host.SetBool("forceTranscode", true);
  host.SetReportSettingWrites(true);
  CreateAddon();

  testhost::PvrInstance first(ADDON_INSTANCE_PVR, "a");
  ASSERT_EQ(library.CreateInstance(first.Struct()), ADDON_STATUS_OK);
  testhost::PvrInstance second(ADDON_INSTANCE_PVR, "b"); // reads the stored id, writes nothing
  ASSERT_EQ(library.CreateInstance(second.Struct()), ADDON_STATUS_OK);

  EXPECT_EQ(host.SettingWrites().size(), 1u);
  // Depth 1 means the report of the id was handled without another write. A write made while
  // handling it would nest a second report.
  EXPECT_EQ(host.MaxSettingReportDepth(), 1);
  library.DestroyInstance(first.Struct());
  library.DestroyInstance(second.Struct());
}

} // namespace
