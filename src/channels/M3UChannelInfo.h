// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "channels/RunStore.h"

#include <cstdint>
#include <string_view>
#include <utility>

namespace orvane::channels
{

// One entry of the reference playlist. Its display name is the key it is stored under. The texts
// are views into the parser's copy of the playlist, and the runs are kept by the parser: valid
// while the parser lives and until it parses again.
struct M3UChannelInfo
{
  using Property = std::pair<std::string_view, std::string_view>; // name, value

  int catchupMode = 0; // a CatchupMode
  int catchupDays = 0;
  float catchupCorrection = 0;    // hours, fractions allowed, within [-24, 24]
  bool hasCatchup = false;        // exactly when catchupMode is not 0
  std::string_view catchupSource; // the raw "catchup-source=" value
  ValueRun<uint32_t> groups;      // positions in the parser's group list, in order, each once
  std::string_view tvgLogo;
  std::string_view url;          // the entry's stream URL line, trimmed
  ValueRun<Property> kodiProps;  // Kodi stream properties: names lower-case, sorted, each once
  ValueRun<Property> nivraProps; // "nivra-" options, the same way
};

} // namespace orvane::channels
