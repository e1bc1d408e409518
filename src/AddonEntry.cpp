// SPDX-License-Identifier: GPL-2.0-or-later
// The library's three exported entry points: ADDON_Create, ADDON_GetTypeVersion and
// ADDON_GetTypeMinVersion (the versions come from the dev kit's headers used for the build).
#include "OrvaneAddon.h"

ADDONCREATOR(COrvaneAddon)
