// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace orvane::jellyfin
{

// Durations and positions on the server are ticks of 100 ns.
constexpr int64_t TICKS_PER_SECOND = 10000000;

// "%Y-%m-%dT%H:%M:%SZ" in UTC, as the server reads dates.
std::string FormatIso8601(time_t time);
// The server's UTC date texts (any fraction and "Z" ignored); 0 for an empty or partial text.
time_t ParseIso8601(const std::string& value);

// The uid Kodi knows a server item by (guide broadcast uids, timer indexes): the add-on's uid
// hash of its id, so that the guide, timers and recordings agree without a table.
unsigned int GenerateUid(const std::string& id);

} // namespace orvane::jellyfin
