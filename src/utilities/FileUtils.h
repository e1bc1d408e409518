// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>

namespace orvane::utilities
{

class FileUtils
{
public:
  // Asks Kodi, without its file cache; works for local paths and special:// paths.
  static bool FileExists(const std::string& path);
};

} // namespace orvane::utilities
