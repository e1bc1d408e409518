// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "playback/ChannelOverrides.h"

#include <json/json.h>

#include <cstdint>

namespace orvane::settings
{
class InstanceSettings;
} // namespace orvane::settings

namespace orvane::playback
{

// The device profile sent with every PlaybackInfo request, from the settings and a channel's
// overrides: what Kodi plays as it is, what the server must produce when it transcodes, and the
// limits that apply. Pure.
Json::Value BuildDeviceProfile(const settings::InstanceSettings& settings,
                               const ChannelOverrides& overrides);

// bit/s for a maxStreamingBitrate index; 15 and above (or negative) are unlimited.
int32_t MaxBitrateForSetting(int index);

} // namespace orvane::playback
