// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

namespace orvane::kit
{

// The add-on's version: reported as the backend version and sent to the server as the client
// version in every request's authorization value.
inline constexpr char ADDON_CLIENT_VERSION[] = "22.20.1";

} // namespace orvane::kit
