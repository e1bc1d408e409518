// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvane::data
{
class Channel;
} // namespace orvane::data

namespace orvane::playback
{

// A channel's own playback switches, from its "nivra-" properties (and its "inputstream"). An
// empty member leaves the instance setting in force.
struct ChannelOverrides
{
  std::optional<bool> forceRemux; // "nivra-force-remux": replaces the remux switch forceTranscode
  std::optional<int32_t> bitrateLimit;         // "nivra-bitrate-limit" (kbit/s), in bit/s
  std::optional<bool> forceFullTranscode;      // "nivra-force-transcode": replaces forceTranscoding
  std::optional<bool> forceDirectPlay;         // "nivra-force-direct-play"
  std::optional<std::string> inputStreamAddon; // "inputstream"

  static ChannelOverrides FromChannel(const data::Channel& channel);
};

} // namespace orvane::playback
