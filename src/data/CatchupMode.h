// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

namespace orvane::data
{

// How a channel's catch-up URL template is formed. Stored as int in playlist records and channels.
enum CatchupMode : int
{
  CATCHUP_DISABLED = 0,
  CATCHUP_DEFAULT = 1,
  CATCHUP_APPEND = 2,
  CATCHUP_SHIFT = 3,
  CATCHUP_FLUSSONIC = 4,
  CATCHUP_XTREAM_CODES = 5,
  CATCHUP_TIMESHIFT = 6,
  CATCHUP_VOD = 7,
};

} // namespace orvane::data
