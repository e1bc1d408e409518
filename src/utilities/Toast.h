// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>

namespace orvane::utilities
{

// On-screen notifications headed "Nivra PVR". The plain forms honour the user's
// "showNotifications" setting; the Reply forms answer a button the user pressed and are
// always shown.
class Toast
{
public:
  static void Info(const std::string& text);
  static void Warning(const std::string& text);
  static void Error(const std::string& text);

  // The add-on's localised string with this id; an unknown id gives an empty text.
  static void Info(int id);
  static void Warning(int id);
  static void Error(int id);

  struct Reply
  {
    static void Info(const std::string& text);
    static void Info(int id);
    static void Warning(int id);
    static void Error(int id);
  };
};

} // namespace orvane::utilities
