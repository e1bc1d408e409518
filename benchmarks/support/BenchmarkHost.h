// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "KodiTestHost.h"

#include <string>

namespace nivra::bench
{

// The test host, reset and installed as Kodi for the add-on code linked into the benchmarks.
// No log sink is installed: the add-on formats its log lines and drops them, so logging costs
// what it costs in the add-on, without a host that stores every line.
testhost::KodiHost& PrepareHost();
// The host as an instance signed in to the server at serverUrl.
testhost::KodiHost& PrepareSignedInHost(const std::string& serverUrl);
// The reference playlist from a local file, and catch-up, switched on.
void UseReferencePlaylist(testhost::KodiHost& host, const std::string& path);

} // namespace nivra::bench
