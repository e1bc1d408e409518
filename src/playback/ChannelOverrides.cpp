// SPDX-License-Identifier: GPL-2.0-or-later
#include "playback/ChannelOverrides.h"

#include "data/Channel.h"

#include <cctype>
#include <cstdlib>
#include <limits>

namespace orvane::playback
{
namespace
{

// Reads a channel's own playback switches from its properties. FromChannel looks up each name and
// passes the text to IsTrueText or BitrateFromKbits; a missing property leaves its member empty.
// This value means no limit and has to equal the constant of the same name in DeviceProfile.cpp,
// which compares bitrates against it.
constexpr int32_t UNLIMITED_BITRATE = 1000000000;

// Ignores case for ASCII letters only and trims nothing, so "TRUE" counts as true and " true" as
// false.
bool IsTrueText(std::string value)
{
  for (char& c : value)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return value == "1" || value == "on" || value == "yes" || value == "true";
}

// kbit/s with atoi rules (blanks, sign, leading digits); zero, negative and text without digits
// mean unlimited. A limit too large for 32-bit bit/s is no limit either.
int32_t BitrateFromKbits(const std::string& value)
{
  // Text beyond the range of long long saturates and so ends as unlimited. The test precedes the
  // multiplication: 8000 gives 8000000, 2147483 still fits, 2147484 does not.
  const long long kbits = std::strtoll(value.c_str(), nullptr, 10);
  if (kbits <= 0 || kbits > std::numeric_limits<int32_t>::max() / 1000)
    return UNLIMITED_BITRATE;
  return static_cast<int32_t>(kbits * 1000);
}

} // namespace

ChannelOverrides ChannelOverrides::FromChannel(const data::Channel& channel)
{
  ChannelOverrides overrides;
  const auto& properties = channel.properties;
  const auto switchOf = [&properties](const char* name, std::optional<bool>& member)
  {
    const auto property = properties.find(name);
    // A property that is present but not true stores false, which still overrides the instance
    // setting.
    if (property != properties.end())
      member = IsTrueText(property->second);
  };
  switchOf("nivra-force-remux", overrides.forceRemux);
  switchOf("nivra-force-transcode", overrides.forceFullTranscode);
  switchOf("nivra-force-direct-play", overrides.forceDirectPlay);

  const auto bitrate = properties.find("nivra-bitrate-limit");
  if (bitrate != properties.end())
    overrides.bitrateLimit = BitrateFromKbits(bitrate->second);
  const auto inputStream = properties.find("inputstream");
  if (inputStream != properties.end())
    overrides.inputStreamAddon = inputStream->second;
  return overrides;
}

} // namespace orvane::playback
