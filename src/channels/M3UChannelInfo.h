// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <map>
#include <string>
#include <vector>

namespace orvane
{

// One entry of the reference playlist. Its display name is the key it is stored under.
struct M3UChannelInfo
{
  int catchupMode = 0; // a CatchupMode
  int catchupDays = 0;
  std::string catchupSource;       // the raw "catchup-source=" value
  float catchupCorrection = 0;     // hours, fractions allowed, within [-24, 24]
  bool hasCatchup = false;         // exactly when catchupMode is not 0
  std::vector<std::string> groups; // in order, without duplicates
  std::string tvgLogo;
  std::string url;                               // the entry's stream URL line, trimmed
  std::map<std::string, std::string> kodiProps;  // Kodi stream properties, keys lower-case
  std::map<std::string, std::string> nivraProps; // "nivra-" options, keys lower-case
};

} // namespace orvane
