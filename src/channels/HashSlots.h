// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace orvane::channels
{

// The table behind the parser's name lookups: hashes with positions in a list the owner keeps,
// open addressing in one flat array (a power of two in size, at most half full), so that a lookup
// is a hash and, mostly, one probe. The owner tells apart entries of one hash by their positions.
class HashSlots
{
public:
  // A hash of every byte of the text, a word at a time, with setBits set in every word first
  // (bits set alike in every byte join bytes that differ only there, as letter case).
  static uint32_t HashOf(std::string_view text, uint64_t setBits = 0);

  // Room for this many entries before the table grows.
  void Reserve(size_t entries);
  // Room for one entry more, the table doubling when it would be over half full.
  void MakeRoomForOne()
  {
    if ((used + 1) * 2 > slots.size())
      Reserve(used + 1 > 8 ? (used + 1) * 2 : 8);
  }
  // The slot of the entry of this hash whose position isEntry accepts, or the empty slot where it
  // would go. The table must have room (Reserve or MakeRoomForOne).
  template <typename IsEntry> size_t SlotOf(uint32_t hash, IsEntry isEntry) const
  {
    const size_t mask = slots.size() - 1;
    size_t i = hash & mask;
    while (slots[i].position != EMPTY && (slots[i].hash != hash || !isEntry(slots[i].position)))
      i = (i + 1) & mask;
    return i;
  }
  // The position in the slot, or NONE for an empty one.
  size_t PositionAt(size_t slot) const
  {
    return slots[slot].position == EMPTY ? NONE : slots[slot].position;
  }
  // Fills an empty slot that SlotOf gave for this hash.
  void Fill(size_t slot, uint32_t hash, size_t position)
  {
    slots[slot] = {hash, static_cast<uint32_t>(position)};
    ++used;
  }
  bool Empty() const { return slots.empty(); }
  // Starts loading the slot a search for this hash begins at, for a caller that knows the hash
  // well before it searches.
  void Prefetch(uint32_t hash) const
  {
    if (!slots.empty())
      __builtin_prefetch(&slots[hash & (slots.size() - 1)]);
  }
  void Clear()
  {
    slots.clear();
    used = 0;
  }

  static constexpr size_t NONE = SIZE_MAX;

private:
  static constexpr uint32_t EMPTY = UINT32_MAX;
  struct Slot
  {
    uint32_t hash = 0;
    uint32_t position = EMPTY;
  };

  std::vector<Slot> slots;
  size_t used = 0;
};

} // namespace orvane::channels
