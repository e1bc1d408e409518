// SPDX-License-Identifier: GPL-2.0-or-later
#include "kit/AddonVersion.h"

namespace orvane::kit
{

// NIVRA_ADDON_VERSION is defined for this file alone by the build.
const char ADDON_CLIENT_VERSION[] = NIVRA_ADDON_VERSION;

} // namespace orvane::kit
