// SPDX-License-Identifier: GPL-2.0-or-later
#include "jellyfin/ServerTime.h"

#include "data/Uid.h"

#include <cstdio>

namespace orvane::jellyfin
{

std::string FormatIso8601(time_t time)
{
  std::tm utc{};
  gmtime_r(&time, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buffer;
}

time_t ParseIso8601(const std::string& value)
{
  if (value.empty())
    return 0;
  std::tm utc{};
  // Widths keep every field within the server's dates (years up to 9999), so that no number
  // overflows while read or when the year is rebased.
  if (std::sscanf(value.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                  &utc.tm_hour, &utc.tm_min, &utc.tm_sec) != 6)
    return 0;
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return timegm(&utc);
}

unsigned int GenerateUid(const std::string& id)
{
  return static_cast<unsigned int>(data::UidHash(id));
}

} // namespace orvane::jellyfin
