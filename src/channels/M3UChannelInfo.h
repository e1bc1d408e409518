// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane
{

// A run of values that the parser keeps for a record, in order; read like a container.
template <typename T> class ValueRun
{
public:
  ValueRun() = default;
  ValueRun(const T* first, size_t count) : first(first), count(count) {}

  const T* begin() const { return first; }
  const T* end() const { return first + count; }
  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  const T& operator[](size_t i) const { return first[i]; }

private:
  const T* first = nullptr;
  size_t count = 0;
};

// Keeps the runs of all records of one parse in a few large blocks, which never move: a list of
// its own per record would cost an allocation for each of tens of thousands of records.
template <typename T> class RunStore
{
public:
  ValueRun<T> Keep(const std::vector<T>& values)
  {
    if (values.empty())
      return {};
    if (blocks.empty() || used + values.size() > blockSize)
    {
      blockSize = std::max(BLOCK, values.size());
      blocks.push_back(std::make_unique<T[]>(blockSize));
      used = 0;
    }
    T* const first = blocks.back().get() + used;
    std::copy(values.begin(), values.end(), first);
    used += values.size();
    return {first, values.size()};
  }
  void Clear()
  {
    blocks.clear();
    used = 0;
  }

private:
  static constexpr size_t BLOCK = 4096;
  std::vector<std::unique_ptr<T[]>> blocks;
  size_t blockSize = 0; // of the last block
  size_t used = 0;      // in the last block
};

// One entry of the reference playlist. Its display name is the key it is stored under. The texts
// are views into the parser's copy of the playlist, and the runs are kept by the parser: valid
// while the parser lives and until it parses again.
struct M3UChannelInfo
{
  using Property = std::pair<std::string_view, std::string_view>; // name, value

  int catchupMode = 0; // a CatchupMode
  int catchupDays = 0;
  float catchupCorrection = 0;       // hours, fractions allowed, within [-24, 24]
  bool hasCatchup = false;           // exactly when catchupMode is not 0
  std::string_view catchupSource;    // the raw "catchup-source=" value
  ValueRun<std::string_view> groups; // in order, without duplicates
  std::string_view tvgLogo;
  std::string_view url;          // the entry's stream URL line, trimmed
  ValueRun<Property> kodiProps;  // Kodi stream properties: names lower-case, sorted, each once
  ValueRun<Property> nivraProps; // "nivra-" options, the same way
};

} // namespace orvane
