// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

namespace orvane::kit
{

// The add-on's version, the one addon.xml carries (derived by the build from the dev kit's Kodi
// release and the changelog): reported as the backend version and sent to the server as the
// client version in every request's authorization value.
extern const char ADDON_CLIENT_VERSION[];

} // namespace orvane::kit
