// SPDX-License-Identifier: GPL-2.0-or-later
#include "NameIndex.h"

#include "M3UText.h"

namespace orvane
{

void NameIndex::Reserve(size_t count)
{
  size_t size = 16;
  while (size < count * 2)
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
  names.reserve(count);
}

size_t NameIndex::SlotOf(std::string_view name, uint32_t hash) const
{
  const size_t mask = slots.size() - 1;
  size_t i = hash & mask;
  while (slots[i].position != EMPTY &&
         (slots[i].hash != hash || !m3u::EqualsFolded(names[slots[i].position], name)))
    i = (i + 1) & mask;
  return i;
}

size_t NameIndex::Find(std::string_view name) const
{
  if (slots.empty())
    return NONE;
  const Slot& slot = slots[SlotOf(name, Hash(name))];
  return slot.position == EMPTY ? NONE : slot.position;
}

size_t NameIndex::FindOrAdd(std::string_view name, size_t position)
{
  if ((used + 1) * 2 > slots.size())
    Reserve(used + 1 > 8 ? (used + 1) * 2 : 8);
  const uint32_t hash = Hash(name);
  Slot& slot = slots[SlotOf(name, hash)];
  if (slot.position != EMPTY)
    return slot.position;
  if (names.size() <= position)
    names.resize(position + 1);
  names[position] = name;
  slot = {hash, static_cast<uint32_t>(position)};
  ++used;
  return NONE;
}

void NameIndex::Clear()
{
  slots.clear();
  names.clear();
  used = 0;
}

uint32_t NameIndex::Hash(std::string_view name)
{
  // FNV-1a over the folded bytes.
  uint64_t hash = 14695981039346656037ULL;
  for (const char c : name)
  {
    hash ^= static_cast<unsigned char>(m3u::Fold(c));
    hash *= 1099511628211ULL;
  }
  // The table takes the low bits, which FNV-1a mixes poorly: fold the high ones in.
  hash ^= hash >> 29;
  hash *= 0xbf58476d1ce4e5b9ULL;
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}

} // namespace orvane
