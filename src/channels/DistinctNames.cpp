// SPDX-License-Identifier: GPL-2.0-or-later
#include "DistinctNames.h"

#include "M3UText.h"

namespace orvane::channels
{

void DistinctNames::Add(std::string_view name)
{
  slots.MakeRoomForOne();
  const uint32_t hash = HashSlots::HashOf(name);
  const size_t slot = slots.SlotOf(
      hash, [this, name](size_t position)
      { return names[position].size() == name.size() && SameBytes(names[position].data(), name); });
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

} // namespace orvane::channels
