// SPDX-License-Identifier: GPL-2.0-or-later
#include "M3UText.h"

#include <cstdint>
#include <cstring>

namespace orvane::channels
{

void FoldInPlace(char* text, size_t size)
{
  constexpr uint64_t EACH_BYTE = 0x0101010101010101ULL;
  constexpr uint64_t HIGH_BITS = 0x80 * EACH_BYTE;
  const auto foldWord = [text](size_t at)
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
  };
  if (size < 8)
  {
    for (size_t at = 0; at < size; ++at)
      text[at] = Fold(text[at]);
    return;
  }
  for (size_t at = 0; at + 8 < size; at += 8)
    foldWord(at);
  // The last word overlaps the one before it where the text is no whole number of words: folding
  // a folded byte again changes nothing.
  foldWord(size - 8);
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

size_t CountOf(std::string_view text, std::string_view bytes)
{
  size_t count = 0;
  if (text.size() < bytes.size())
    return count; // an empty text may have no bytes at all to search
  const char* at = text.data();
  const char* const end = at + text.size();
  while ((at = static_cast<const char*>(
              memmem(at, static_cast<size_t>(end - at), bytes.data(), bytes.size()))))
  {
    ++count;
    at += bytes.size();
  }
  return count;
}

} // namespace orvane::channels
