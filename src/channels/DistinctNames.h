// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "channels/HashSlots.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace orvane::channels
{

// Distinct names in order of first appearance, exact bytes (letter case counts), each known by
// its position in the list. A playlist names its groups again on almost every entry, so each
// name is looked up in one flat table of hashes and positions: a hash of a word at a time and one
// probe, where a node set would hash byte by byte and follow a pointer. The names are views: the
// texts they are in must outlive the list.
class DistinctNames
{
public:
  static constexpr uint32_t NONE = UINT32_MAX;

  // A list of at most limit names.
  explicit DistinctNames(size_t limit = NONE) : limit(limit) {}

  // The name's position, the name added at the end when the list lacks it; NONE when it lacks
  // it and is full.
  uint32_t Add(std::string_view name);
  const std::vector<std::string_view>& List() const { return names; }
  void Clear();

private:
  size_t limit;
  HashSlots slots;
  std::vector<std::string_view> names;
};

} // namespace orvane::channels
