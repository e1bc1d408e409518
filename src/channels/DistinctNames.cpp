// SPDX-License-Identifier: GPL-2.0-or-later
#include "DistinctNames.h"

#include "M3UText.h"

namespace orvane::channels
{

// Looks a name up in the hash table first and appends it only when it is new, so a name's position
// stays the same until Clear.
uint32_t DistinctNames::Add(std::string_view name)
{
  slots.MakeRoomForOne();
  const uint32_t hash = HashSlots::HashOf(name);
  const size_t slot = slots.SlotOf(
      hash, [this, name](size_t position)
      { return names[position].size() == name.size() && SameBytes(names[position].data(), name); });
  if (slots.PositionAt(slot) != HashSlots::NONE)
    return static_cast<uint32_t>(slots.PositionAt(slot));
  // Checked only after the lookup, so a full list still gives the positions of names it holds.
  if (names.size() >= limit)
    return NONE;
  slots.Fill(slot, hash, names.size());
  names.push_back(name);
  return static_cast<uint32_t>(names.size() - 1);
}

void DistinctNames::Clear()
{
  slots.Clear();
  names.clear();
}

} // namespace orvane::channels
