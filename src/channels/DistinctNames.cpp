// SPDX-License-Identifier: GPL-2.0-or-later
#include "DistinctNames.h"

#include "M3UText.h"

#include <cstring>

namespace orvane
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

uint32_t DistinctNames::HashOf(std::string_view name)
{
  constexpr uint64_t MULTIPLIER = 0xbf58476d1ce4e5b9ULL;
  uint64_t hash = 0x9e3779b97f4a7c15ULL ^ name.size();
  const auto mix = [&hash](uint64_t word)
  {
    hash = (hash ^ word) * MULTIPLIER;
    hash ^= hash >> 31;
  };
  const size_t size = name.size();
  if (size >= 8)
  {
    // Every byte counts, the last word overlapping the one before it: a hash of a few bytes would
    // let a hostile playlist put every group on one chain.
    for (size_t at = 0; at + 8 < size; at += 8)
      mix(WordAt(name.data() + at));
    mix(WordAt(name.data() + size - 8));
  }
  else if (size >= 4)
  {
    // Two words that overlap where the name is shorter than eight bytes; its size is in the hash.
    uint32_t head;
    uint32_t tail;
    std::memcpy(&head, name.data(), sizeof head);
    std::memcpy(&tail, name.data() + size - 4, sizeof tail);
    mix(head | uint64_t{tail} << 32);
  }
  else
  {
    uint64_t rest = 0;
    for (size_t at = 0; at < size; ++at)
      rest |= uint64_t{static_cast<unsigned char>(name[at])} << (8 * at);
    mix(rest);
  }
  hash *= MULTIPLIER;
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}

void DistinctNames::Add(std::string_view name)
{
  slots.MakeRoomForOne();
  const uint32_t hash = HashOf(name);
  const size_t slot = slots.SlotOf(hash,
                                   [this, name](size_t position) {
                                     return names[position].size() == name.size() &&
                                            m3u::SameBytes(names[position].data(), name);
                                   });
  if (slots.PositionAt(slot) != HashSlots::NONE)
    return;
  slots.Fill(slot, hash, names.size());
  names.emplace_back(name);
}

void DistinctNames::Clear()
{
  slots.Clear();
  names.clear();
}

} // namespace orvane
