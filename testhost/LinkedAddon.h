// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "KodiTestHost.h"

namespace testhost
{

// Resets the test host and installs it as Kodi for the add-on code linked into this program
// (tests, benchmarks and fuzz targets link the add-on's code instead of loading the library).
// Programs that use this link the add-on's entry source, which defines the dev kit's interface.
KodiHost& InstallForLinkedAddon();

} // namespace testhost
