// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "KodiTestHost.h"

namespace nivra::bench
{

// The test host, reset and installed as Kodi for the add-on code linked into the benchmarks.
// No log sink is installed: the add-on formats its log lines and drops them, so logging costs
// what it costs in the add-on, without a host that stores every line.
testhost::KodiHost& PrepareHost();

} // namespace nivra::bench
