// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace orvane::channels
{

// The bytes of a playlist in one block that reads fill without its being cleared first: for a
// local file of many megabytes the clearing would cost a good part of what the parse costs.
class PlaylistText
{
public:
  // Room for count more bytes after the text, for a read to fill; Extend then counts what the
  // read wrote. The room moves the text to a larger block when it does not fit.
  char* RoomFor(size_t count);
  void Extend(size_t count) { used += count; }
  void Assign(std::string_view text);
  void Clear() { used = 0; }

  char* Data() { return bytes.get(); }
  size_t Size() const { return used; }
  std::string_view View() const { return {bytes.get(), used}; }

private:
  std::unique_ptr<char[]> bytes;
  size_t used = 0;
  size_t capacity = 0;
};

} // namespace orvane::channels
