// SPDX-License-Identifier: GPL-2.0-or-later
#include "Toast.h"

#include <kodi/AddonBase.h>
#include <kodi/General.h>

namespace orvane::utilities
{
namespace
{

// Builds Kodi notifications and queues them. The calls taking an id look up the localised text
// first; the plain calls then read the user's setting anew for each message, while the Reply calls
// go straight to the helpers that queue. Warnings and errors differ only in the image handed on,
// and info has a second style to fall back on.
const char* const HEADING = "Nivra PVR";
constexpr unsigned int DISPLAY_MS = 5000;
constexpr unsigned int MESSAGE_MS = 1000;

bool NotificationsEnabled()
{
  // The call's return value is not looked at: true stands whenever the call leaves enabled
  // untouched, so messages are then shown.
  bool enabled = true;
  kodi::addon::CheckSettingBoolean("showNotifications", enabled);
  return enabled;
}

std::string Localized(int id)
{
  return kodi::addon::GetLocalizedString(static_cast<uint32_t>(id));
}

void ShowInfo(const std::string& text)
{
  const std::string icon = kodi::addon::GetAddonPath("icon.png");
  // Without an icon path the message falls back to Kodi's own info style, the one case here that
  // is queued with sound.
  if (!icon.empty())
    kodi::QueueNotification(QUEUE_OWN_STYLE, HEADING, text, icon, DISPLAY_MS, false, MESSAGE_MS);
  else
    kodi::QueueNotification(QUEUE_INFO, HEADING, text, "", DISPLAY_MS, true, MESSAGE_MS);
}

void ShowWithIcon(const std::string& text, const char* image)
{
  kodi::QueueNotification(QUEUE_OWN_STYLE, HEADING, text, image, DISPLAY_MS, false, MESSAGE_MS);
}

const char* const WARNING_ICON = "DefaultIconWarning.png";
const char* const ERROR_ICON = "DefaultIconError.png";

} // namespace

void Toast::Info(const std::string& text)
{
  if (NotificationsEnabled())
    ShowInfo(text);
}

void Toast::Warning(const std::string& text)
{
  if (NotificationsEnabled())
    ShowWithIcon(text, WARNING_ICON);
}

void Toast::Error(const std::string& text)
{
  if (NotificationsEnabled())
    ShowWithIcon(text, ERROR_ICON);
}

void Toast::Info(int id)
{
  Info(Localized(id));
}

void Toast::Warning(int id)
{
  Warning(Localized(id));
}

void Toast::Error(int id)
{
  Error(Localized(id));
}

void Toast::Reply::Info(const std::string& text)
{
  ShowInfo(text);
}

void Toast::Reply::Info(int id)
{
  ShowInfo(Localized(id));
}

void Toast::Reply::Warning(int id)
{
  ShowWithIcon(Localized(id), WARNING_ICON);
}

void Toast::Reply::Error(int id)
{
  ShowWithIcon(Localized(id), ERROR_ICON);
}

} // namespace orvane::utilities
