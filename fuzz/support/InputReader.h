// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace nivra::fuzz
{

// Takes numbers off the front of a fuzz input; the rest of it is the text.
class InputReader
{
public:
  InputReader(const uint8_t* data, size_t size) : data(data), size(size) {}

  // A number in [min, max], from the next 8 bytes (zeros past the end of the input).
  int64_t Number(int64_t min, int64_t max)
  {
    uint64_t raw = 0;
    const size_t taken = size < sizeof(raw) ? size : sizeof(raw);
    std::memcpy(&raw, data, taken);
    data += taken;
    size -= taken;
    const uint64_t span = static_cast<uint64_t>(max) - static_cast<uint64_t>(min);
    const uint64_t offset = span == UINT64_MAX ? raw : raw % (span + 1);
    return static_cast<int64_t>(static_cast<uint64_t>(min) + offset);
  }

  bool Flag() { return Number(0, 1) == 1; }

  std::string Rest() const { return std::string(reinterpret_cast<const char*>(data), size); }

private:
  const uint8_t* data;
  size_t size;
};

} // namespace nivra::fuzz
