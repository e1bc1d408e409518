// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "channels/HashSlots.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace orvane::channels
{

// Positions of names in a list the caller keeps, found by a hash of the name without regard to
// the case of A to Z. One flat table of hashes and positions stays in the processor's cache for
// tens of thousands of names, where a node per name would not. The names must outlive the index.
class NameIndex
{
public:
  static constexpr size_t NONE = HashSlots::NONE;

  // A name with its hash, taken once for Prefetch and FindOrAdd.
  struct Key
  {
    std::string_view name;
    uint32_t hash;
  };
  static Key KeyOf(std::string_view name);

  // Room for about this many names before the table grows.
  void Reserve(size_t names);
  // The position stored for the name, or NONE.
  size_t Find(std::string_view name) const;
  // Starts loading the slot the key's search begins at. Among tens of thousands of names the
  // table is out of the processor's cache, and each search would wait for memory; a caller that
  // knows a name early lets the load run while it does other work.
  void Prefetch(const Key& key) const;
  // The position stored for the name; when there is none, stores position for it and gives NONE.
  size_t FindOrAdd(const Key& key, size_t position);
  void Clear();

private:
  // The slot holding the name, or the empty one where it would go.
  size_t SlotOf(const Key& key) const;

  HashSlots slots;
  std::vector<std::string_view> names; // by position, to tell apart names of one hash
};

} // namespace orvane::channels
