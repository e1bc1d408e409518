// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <ctime>
#include <functional>

namespace orvane::catchup
{

// The current time and the device's time zone, as catch-up URLs need them. Tests fix both.
struct LocalClock
{
  std::function<time_t()> now;          // Unix seconds
  std::function<std::tm(time_t)> local; // broken-down local time

  static LocalClock System()
  {
    return {[] { return std::time(nullptr); },
            [](time_t time)
            {
              std::tm parts{};
              localtime_r(&time, &parts);
              return parts;
            }};
  }
};

} // namespace orvane::catchup
