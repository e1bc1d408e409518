// SPDX-License-Identifier: GPL-2.0-or-later
#include "NameIndex.h"

#include "M3UText.h"

namespace orvane::channels
{

void NameIndex::Reserve(size_t count)
{
  slots.Reserve(count);
  names.reserve(count);
}

size_t NameIndex::SlotOf(const Key& key) const
{
  return slots.SlotOf(key.hash, [this, &key](size_t position)
                      { return EqualsFolded(names[position], key.name); });
}

size_t NameIndex::Find(std::string_view name) const
{
  return slots.Empty() ? NONE : slots.PositionAt(SlotOf(KeyOf(name)));
}

void NameIndex::Prefetch(const Key& key) const
{
  slots.Prefetch(key.hash);
}

size_t NameIndex::FindOrAdd(const Key& key, size_t position)
{
  slots.MakeRoomForOne();
  const size_t slot = SlotOf(key);
  if (slots.PositionAt(slot) != NONE)
    return slots.PositionAt(slot);
  if (position == names.size())
    names.push_back(key.name);
  else
  {
    if (names.size() < position)
      names.resize(position + 1);
    names[position] = key.name;
  }
  slots.Fill(slot, key.hash, position);
  return NONE;
}

void NameIndex::Clear()
{
  slots.Clear();
  names.clear();
}

NameIndex::Key NameIndex::KeyOf(std::string_view name)
{
  // Setting the bit that tells a lower-case ASCII letter from its capital folds case for the
  // hash; it also joins some other bytes, which only the comparison of names of one hash tells
  // apart.
  constexpr uint64_t CASE_BITS = 0x2020202020202020ULL;
  return {name, HashSlots::HashOf(name, CASE_BITS)};
}

} // namespace orvane::channels
