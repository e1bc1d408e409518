// SPDX-License-Identifier: GPL-2.0-or-later
#include "utilities/Toast.h"
#include "support/Fixtures.h"
#include "support/HostFixture.h"

using orvane::utilities::Toast;

namespace
{

class ToastTest : public nivra::test::HostTest
{
};

TEST_F(ToastTest, PlainFormsHonourTheSettingAndRepliesIgnoreIt)
{
  struct Case
  {
    std::function<void()> show;
    bool shownWhenSwitchedOff;
    int type;
    std::string text;
    std::string image;
    bool sound;
  };
  const std::string icon = nivra::test::AddonDir() + "/icon.png";
  const Case cases[] = {
      {[] { Toast::Info("hello"); }, false, QUEUE_OWN_STYLE, "hello", icon, false},
      {[] { Toast::Warning("careful"); }, false, QUEUE_OWN_STYLE, "careful",
       "DefaultIconWarning.png", false},
      {[] { Toast::Error("broken"); }, false, QUEUE_OWN_STYLE, "broken", "DefaultIconError.png",
       false},
      {[] { Toast::Warning(30840); }, false, QUEUE_OWN_STYLE,
       "Only the margins of a timer can be changed; delete the timer and add a new one",
       "DefaultIconWarning.png", false},
      {[] { Toast::Info(30711); }, false, QUEUE_OWN_STYLE, "Signed in", icon, false},
      {[] { Toast::Error(30833); }, false, QUEUE_OWN_STYLE,
       "The server rejected the stored sign-in; please sign in again", "DefaultIconError.png",
       false},
      {[] { Toast::Reply::Warning(30714); }, true, QUEUE_OWN_STYLE, "Set the server address first",
       "DefaultIconWarning.png", false},
      {[] { Toast::Reply::Info(30837); }, true, QUEUE_OWN_STYLE, "Connected to the server", icon,
       false},
      {[] { Toast::Reply::Error(30836); }, true, QUEUE_OWN_STYLE, "The server could not be reached",
       "DefaultIconError.png", false},
  };

  for (const bool enabled : {true, false})
  {
    host.SetBool("showNotifications", enabled);
    for (const Case& c : cases)
    {
      host.ClearNotifications();
      c.show();
      const auto shown = host.Notifications();
      if (!enabled && !c.shownWhenSwitchedOff)
      {
        EXPECT_TRUE(shown.empty()) << c.text;
        continue;
      }
      ASSERT_EQ(shown.size(), 1u) << c.text;
      EXPECT_EQ(shown[0].type, c.type);
      EXPECT_EQ(shown[0].heading, "Nivra PVR");
      EXPECT_EQ(shown[0].text, c.text);
      EXPECT_EQ(shown[0].image, c.image);
      EXPECT_EQ(shown[0].sound, c.sound);
      EXPECT_EQ(shown[0].displayMs, 5000u);
      EXPECT_EQ(shown[0].messageMs, 1000u);
    }
  }
}

TEST_F(ToastTest, NotificationsAreOnWhenKodiHasNoValue)
{
  Toast::Warning("w");
  EXPECT_EQ(host.Notifications().size(), 1u);
}

TEST_F(ToastTest, UnknownStringIdGivesAnEmptyTextStillShown)
{
  Toast::Error(39999);
  const auto shown = host.Notifications();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].heading, "Nivra PVR");
  EXPECT_EQ(shown[0].text, "");
}

TEST_F(ToastTest, InfoIconPathIsNeverEmptyWithThisDevKit)
{
  host.SetAddonPath("");
  Toast::Info("plain");
  const auto shown = host.Notifications();
  ASSERT_EQ(shown.size(), 1u);
  // An empty install path still yields "/icon.png" from the dev kit, so the own style stays.
  EXPECT_EQ(shown[0].image, "/icon.png");
}

} // namespace
