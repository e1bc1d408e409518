// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "channels/HashSlots.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::channels
{

// Distinct names in order of first appearance, exact bytes (letter case counts). A playlist
// names its groups again on almost every entry, so each name is looked up in one flat table of
// hashes and positions: a hash of a word at a time and one probe, where a node set would hash
// byte by byte and follow a pointer.
class DistinctNames
{
public:
  // Adds a copy of the name unless the list holds it already.
  void Add(std::string_view name);
  const std::vector<std::string>& List() const { return names; }
  void Clear();

private:
  HashSlots slots;
  std::vector<std::string> names;
};

} // namespace orvane::channels
