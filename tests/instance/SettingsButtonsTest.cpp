// SPDX-License-Identifier: GPL-2.0-or-later
#include "Orvane.h"
#include "support/HostFixture.h"

namespace
{

// Presses the buttons on the settings page of an instance that has no server address, and checks
// that a press clears the button's setting, shows exactly one notification and asks for neither a
// channel reload nor a restart.
class SettingsButtonsTest : public nivra::test::HostTest
{
};

TEST_F(SettingsButtonsTest, ATriggeredButtonIsResetAndRunsItsAction)
{
  struct Case
  {
    const char* key;
    std::string shown; // without a server address every action answers at once
  };
  const Case cases[] = {
      {"loginButton", "Set the server address first"},
      {"testConnection", "Set the server address first"},
      {"logoutButton", "Signed out"},
  };
  host.SetString("deviceId", "nivra-test-device");
  testhost::PvrInstance pvr;
  orvane::Orvane instance{kodi::addon::IInstanceInfo(pvr.Struct())};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.key);
    host.ClearNotifications();
    // Counted after the instance is built and just before the press, so writes made earlier don't
    // shift the index used below.
    const auto writesBefore = host.SettingWrites().size();

    // Kodi reports the reset back: an empty value does nothing.
    instance.OnSettingChanged(c.key, kodi::addon::CSettingValue(""));
    EXPECT_TRUE(host.Notifications().empty());
    EXPECT_EQ(host.SettingWrites().size(), writesBefore);

    instance.OnSettingChanged(c.key, kodi::addon::CSettingValue("trigger"));
    const auto writes = host.SettingWrites();
    ASSERT_GT(writes.size(), writesBefore);
    // The first write after the press must be the reset, for example "loginButton=". The action
    // may write more settings after it, which is why only this position is compared.
    EXPECT_EQ(writes[writesBefore], std::string(c.key) + "=");
    ASSERT_EQ(host.Notifications().size(), 1u);
    EXPECT_EQ(host.Notifications()[0].text, c.shown);
    EXPECT_FALSE(instance.IsChannelReloadPending());
    EXPECT_FALSE(instance.IsRestartRequested());
  }
}

} // namespace
