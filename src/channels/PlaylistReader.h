// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>

namespace orvane
{

// Reads a whole playlist: a location with a scheme ("://") through Kodi's file system, so remote
// URLs and Kodi's special paths work, anything else as a local file.
class PlaylistReader
{
public:
  // False when the location cannot be opened; text then is empty.
  static bool Read(const std::string& location, std::string& text);

private:
  static bool ReadThroughKodi(const std::string& location, std::string& text);
  static bool ReadLocalFile(const std::string& path, std::string& text);
};

} // namespace orvane
