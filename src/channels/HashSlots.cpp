// SPDX-License-Identifier: GPL-2.0-or-later
#include "HashSlots.h"

namespace orvane
{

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

} // namespace orvane
