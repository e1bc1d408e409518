// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace orvane::channels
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

} // namespace orvane::channels
