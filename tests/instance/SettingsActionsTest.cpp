// SPDX-License-Identifier: GPL-2.0-or-later
// Setting changes Kodi reports (the restart button, the keys the add-on writes itself, ordinary
// settings), their fan-out to the instances, and the status answers: signal and drive space.
#include "Orvane.h"
#include "OrvaneAddon.h"
#include "support/FakeServerFixture.h"

using namespace nivra::test;

namespace
{

class SettingsActionsTest : public FakeServerTest
{
protected:
  std::unique_ptr<orvane::Orvane> NewInstance(testhost::PvrInstance& pvr)
  {
    return std::make_unique<orvane::Orvane>(kodi::addon::IInstanceInfo(pvr.Struct()));
  }

  testhost::PvrInstance pvr;
};

TEST_F(SettingsActionsTest, KeysTheAddonWritesItselfAreIgnored)
{
  auto instance = NewInstance(pvr);
  const char* const ownKeys[] = {
      "isLoggedIn",           "jellyfinServerName",   "jellyfinDisplayUsername",
      "jellyfinAccessToken",  "jellyfinUserId",       "sessionItemId",
      "sessionMediaSourceId", "sessionPlaySessionId", "sessionLiveStreamId",
      "sessionPlayMethod"};
  for (const char* key : ownKeys)
  {
    SCOPED_TRACE(key);
    host.SetString(key, "changed by the add-on");
    instance->OnSettingChanged(key, kodi::addon::CSettingValue("changed by the add-on"));
    EXPECT_FALSE(instance->IsChannelReloadPending());
  }
  EXPECT_TRUE(host.SettingWrites().empty());
}

TEST_F(SettingsActionsTest, AnOrdinaryChangeIsReadAtOnceAndReloadsTheChannels)
{
  auto instance = NewInstance(pvr);
  host.SetInt("maxStreamingBitrate", 3);
  instance->OnSettingChanged("maxStreamingBitrate", kodi::addon::CSettingValue("3"));
  EXPECT_TRUE(instance->IsChannelReloadPending());
  EXPECT_FALSE(instance->IsRestartRequested());
}

TEST_F(SettingsActionsTest, TheRestartButtonAsksKodiToRestartTheAddon)
{
  auto instance = NewInstance(pvr);
  instance->OnSettingChanged("restartAddon", kodi::addon::CSettingValue(""));
  EXPECT_FALSE(instance->IsRestartRequested());
  instance->OnSettingChanged("restartAddon", kodi::addon::CSettingValue("trigger"));
  EXPECT_TRUE(instance->IsRestartRequested());
  EXPECT_EQ(host.SettingWrites(), std::vector<std::string>{"restartAddon="});
  EXPECT_FALSE(instance->IsChannelReloadPending());
}

TEST_F(SettingsActionsTest, TheAddonTellsInstancesUntilOneAsksForARestart)
{
  COrvaneAddon addon;
  EXPECT_EQ(addon.SetSetting("restartAddon", kodi::addon::CSettingValue("trigger")),
            ADDON_STATUS_OK); // no instance yet

  testhost::PvrInstance first(ADDON_INSTANCE_PVR, "first");
  testhost::PvrInstance second(ADDON_INSTANCE_PVR, "second");
  KODI_ADDON_INSTANCE_HDL firstHandle = nullptr;
  KODI_ADDON_INSTANCE_HDL secondHandle = nullptr;
  ASSERT_EQ(addon.CreateInstance(kodi::addon::IInstanceInfo(first.Struct()), firstHandle),
            ADDON_STATUS_OK);
  ASSERT_EQ(addon.CreateInstance(kodi::addon::IInstanceInfo(second.Struct()), secondHandle),
            ADDON_STATUS_OK);
  auto* a = static_cast<orvane::Orvane*>(firstHandle);
  auto* b = static_cast<orvane::Orvane*>(secondHandle);

  EXPECT_EQ(addon.SetSetting("restartAddon", kodi::addon::CSettingValue("trigger")),
            ADDON_STATUS_NEED_RESTART);
  // The first instance told asked for the restart; the other never heard of the press.
  EXPECT_NE(a->IsRestartRequested(), b->IsRestartRequested());
  // From now on every change answers "restart".
  EXPECT_EQ(addon.SetSetting("maxResolution", kodi::addon::CSettingValue("2")),
            ADDON_STATUS_NEED_RESTART);

  addon.DestroyInstance(kodi::addon::IInstanceInfo(first.Struct()), firstHandle);
  addon.DestroyInstance(kodi::addon::IInstanceInfo(second.Struct()), secondHandle);
  delete a;
  delete b;
}

TEST_F(SettingsActionsTest, SignalStatusNamesTheAdapter)
{
  auto instance = NewInstance(pvr);
  kodi::addon::PVRSignalStatus status;
  EXPECT_EQ(instance->GetSignalStatus(7, status), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(status.GetAdapterName(), "Nivra Jellyfin PVR");
  EXPECT_EQ(status.GetAdapterStatus(), "OK"); // Kodi's own string 186
  EXPECT_TRUE(Received().empty());
}

TEST_F(SettingsActionsTest, DriveSpaceInKibibytes)
{
  uint64_t total = 1;
  uint64_t used = 1;
  StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
  auto instance = NewInstance(pvr);
  EXPECT_EQ(instance->GetDriveSpace(total, used), PVR_ERROR_NOT_IMPLEMENTED); // not connected
  EXPECT_TRUE(Received().empty());

  ASSERT_TRUE(instance->ConnectionEstablished());
  Json::Value folder;
  folder["FreeSpace"] = Json::UInt64(9663676416);
  folder["UsedSpace"] = Json::UInt64(1073741824);
  Json::Value storage;
  storage["Libraries"][0]["Name"] = "Recordings";
  storage["Libraries"][0]["Folders"][0] = folder;
  server->Control("PUT", "/storage", storage);
  ASSERT_EQ(instance->GetDriveSpace(total, used), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(total, 10485760u);
  EXPECT_EQ(used, 1048576u);

  // A server without the storage endpoint: Kodi simply shows no drive space.
  server->SetVersion("10.10");
  EXPECT_EQ(instance->GetDriveSpace(total, used), PVR_ERROR_NOT_IMPLEMENTED);
  server->SetVersion("10.11");
  // Signed out: the settings are read again at the next ordinary change.
  host.SetString("jellyfinAccessToken", "");
  host.SetInt("maxResolution", 2);
  instance->OnSettingChanged("maxResolution", kodi::addon::CSettingValue("2"));
  server->ClearRequests();
  EXPECT_EQ(instance->GetDriveSpace(total, used), PVR_ERROR_NOT_IMPLEMENTED);
  EXPECT_TRUE(Received().empty());
}

} // namespace
