// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "data/CatchupMode.h"

#include <string>

namespace orvane::catchup
{

// What a complete catch-up URL template can do, read from its placeholders.
struct CatchupSourceTraits
{
  // The template can address any moment, so it can serve a timeshift buffer: it has a
  // placeholder other than a lone "{catchup-id}", and the mode is not VOD.
  bool supportsTimeshifting = false;
  // The template names an end time or a duration.
  bool terminates = false;
  // 1 when start times can be given to the second, otherwise 60.
  int granularitySeconds = 60;

  static CatchupSourceTraits Of(const std::string& source, data::CatchupMode mode);
};

} // namespace orvane::catchup
