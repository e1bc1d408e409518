// SPDX-License-Identifier: GPL-2.0-or-later
#include "HashSlots.h"

#include <cstring>

namespace orvane::channels
{

namespace
{
uint64_t WordAt(const char* bytes)
{
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}
} // namespace

uint32_t HashSlots::HashOf(std::string_view text, uint64_t setBits)
{
  constexpr uint64_t MULTIPLIER = 0xbf58476d1ce4e5b9ULL;
  uint64_t hash = 0x9e3779b97f4a7c15ULL ^ text.size();
  const auto mix = [&hash, setBits](uint64_t word)
  {
    hash = (hash ^ (word | setBits)) * MULTIPLIER;
    hash ^= hash >> 31;
  };
  const size_t size = text.size();
  if (size >= 8)
  {
    // Every byte counts, the last word overlapping the one before it: a hash of a few bytes would
    // let a hostile playlist put every name on one chain.
    for (size_t at = 0; at + 8 < size; at += 8)
      mix(WordAt(text.data() + at));
    mix(WordAt(text.data() + size - 8));
  }
  else if (size >= 4)
  {
    // Two halves that overlap where the text is shorter than eight bytes; its size is in the hash.
    uint32_t head;
    uint32_t tail;
    std::memcpy(&head, text.data(), sizeof head);
    std::memcpy(&tail, text.data() + size - 4, sizeof tail);
    mix(head | uint64_t{tail} << 32);
  }
  else
  {
    // Byte by byte: an empty text may have no bytes at all to copy from.
    uint64_t rest = 0;
    for (size_t at = 0; at < size; ++at)
      rest |= uint64_t{static_cast<unsigned char>(text[at])} << (8 * at);
    mix(rest);
  }
  hash *= MULTIPLIER;
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}

void HashSlots::Reserve(size_t entries)
{
  size_t size = 16;
  while (size < entries * 2)
    size *= 2;
  if (size <= slots.size())
    return;
  std::vector<Slot> old(size);
  old.swap(slots);
  const size_t mask = slots.size() - 1;
  for (const Slot& slot : old)
  {
    if (slot.position == EMPTY)
      continue;
    size_t i = slot.hash & mask;
    while (slots[i].position != EMPTY)
      i = (i + 1) & mask;
    slots[i] = slot;
  }
}

} // namespace orvane::channels
