// SPDX-License-Identifier: GPL-2.0-or-later
#include "Uid.h"

#include <cstdint>

namespace orvane::data
{

int UidHash(const std::string& text)
{
  // Unsigned arithmetic gives the two's-complement wrap-around without undefined behaviour.
  uint32_t hash = 0;
  for (const char c : text)
  {
    if (c == '\0')
      break;
    hash = hash * 33 + static_cast<unsigned char>(c);
  }
  if (hash & 0x80000000u)
    hash = 0u - hash; // the absolute value; -2^31 stays 2^31 and becomes 0 below
  return static_cast<int>(hash & 0x7FFFFFFFu);
}

int GenerateChannelUid(const std::string& serverId, const std::string& channelId)
{
  return UidHash(serverId + "/" + channelId);
}

} // namespace orvane::data
