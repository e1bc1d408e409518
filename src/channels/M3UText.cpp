// SPDX-License-Identifier: GPL-2.0-or-later
#include "M3UText.h"

#include <cstdint>
#include <cstring>

namespace orvane::m3u
{

void FoldInPlace(char* text, size_t size)
{
  constexpr uint64_t EACH_BYTE = 0x0101010101010101ULL;
  constexpr uint64_t HIGH_BITS = 0x80 * EACH_BYTE;
  size_t at = 0;
  for (; at + 8 <= size; at += 8)
  {
    uint64_t word;
    std::memcpy(&word, text + at, 8);
    // Per byte, its high bit set for 'A' to 'Z' alone: the low seven bits plus (0x80 - 'A') carry
    // into the high bit from 'A' on, plus (0x80 - 'Z' - 1) from past 'Z' on; bytes of 0x80 and
    // above are left out. Their 0x20 bit then lower-cases them.
    const uint64_t low = word & ~HIGH_BITS;
    const uint64_t fromA = low + (0x80 - 'A') * EACH_BYTE;
    const uint64_t pastZ = low + (0x80 - 'Z' - 1) * EACH_BYTE;
    const uint64_t capitals = fromA & ~pastZ & ~word & HIGH_BITS;
    word |= capitals >> 2;
    std::memcpy(text + at, &word, 8);
  }
  for (; at < size; ++at)
    text[at] = Fold(text[at]);
}

bool EqualsFolded(std::string_view a, std::string_view b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
  {
    if (Fold(a[i]) != Fold(b[i]))
      return false;
  }
  return true;
}

std::string_view ValueAt(std::string_view line, size_t start, bool unquotedRunsToLineEnd)
{
  if (start >= line.size())
    return {};
  if (line[start] == '"')
  {
    const size_t close = line.find('"', start + 1);
    return line.substr(start + 1, close == std::string_view::npos ? std::string_view::npos
                                                                  : close - start - 1);
  }
  if (unquotedRunsToLineEnd)
    return line.substr(start);
  const size_t space = line.find(' ', start);
  return line.substr(start,
                     space == std::string_view::npos ? std::string_view::npos : space - start);
}

} // namespace orvane::m3u
