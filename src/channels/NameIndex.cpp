// SPDX-License-Identifier: GPL-2.0-or-later
#include "NameIndex.h"

#include "M3UText.h"

#include <cstring>

namespace orvane
{

void NameIndex::Reserve(size_t count)
{
  slots.Reserve(count);
  names.reserve(count);
}

size_t NameIndex::SlotOf(const Key& key) const
{
  return slots.SlotOf(key.hash, [this, &key](size_t position)
                      { return m3u::EqualsFolded(names[position], key.name); });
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
  // Eight bytes a step. Setting the bit that tells a lower-case ASCII letter from its capital
  // folds case for the hash; it also joins some other bytes, which only the comparison of names
  // of one hash tells apart.
  constexpr uint64_t CASE_BITS = 0x2020202020202020ULL;
  constexpr uint64_t MULTIPLIER = 0xbf58476d1ce4e5b9ULL;
  uint64_t hash = 0x9e3779b97f4a7c15ULL ^ name.size();
  size_t at = 0;
  for (; at + 8 <= name.size(); at += 8)
  {
    uint64_t word;
    std::memcpy(&word, name.data() + at, 8);
    hash = (hash ^ (word | CASE_BITS)) * MULTIPLIER;
    hash ^= hash >> 31;
  }
  // The last bytes one by one: a copy of a length only known now would be a library call, and
  // an empty name may have no bytes at all to copy from.
  uint64_t rest = 0;
  for (size_t shift = 0; at < name.size(); ++at, shift += 8)
    rest |= uint64_t{static_cast<unsigned char>(name[at])} << shift;
  hash = (hash ^ (rest | CASE_BITS)) * MULTIPLIER;
  hash ^= hash >> 29;
  hash *= MULTIPLIER;
  return {name, static_cast<uint32_t>(hash ^ (hash >> 32))};
}

} // namespace orvane
