// SPDX-License-Identifier: GPL-2.0-or-later
#include "PlaylistText.h"

#include <algorithm>
#include <cstring>

namespace orvane::channels
{

char* PlaylistText::RoomFor(size_t count)
{
  if (capacity - used < count)
  {
    // Doubling keeps the copies of a text read in many small chunks linear in its size.
    const size_t grown = std::max(used + count, capacity * 2);
    std::unique_ptr<char[]> larger(new char[grown]); // not cleared: the reads fill it
    if (used > 0)
      std::memcpy(larger.get(), bytes.get(), used);
    bytes = std::move(larger);
    capacity = grown;
  }
  return bytes.get() + used;
}

void PlaylistText::Assign(std::string_view text)
{
  Clear();
  if (!text.empty())
    std::memcpy(RoomFor(text.size()), text.data(), text.size());
  Extend(text.size());
}

} // namespace orvane::channels
