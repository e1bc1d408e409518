// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <json/json.h>

#include <cstddef>
#include <string>

namespace orvane::utilities
{

class FileUtils
{
public:
  // Asks Kodi, without its file cache; works for local paths and special:// paths.
  static bool FileExists(const std::string& path);
  // Writes the text to target through target + ".tmp" and a rename, so that a reader never sees
  // a half-written file. Silent on failure; a temporary file that could not be completed is
  // removed.
  static void ReplaceFile(const std::string& target, const std::string& text);
  // The whole file, uncached; false when it cannot be opened or is longer than maxBytes.
  static bool ReadFile(const std::string& path, size_t maxBytes, std::string& text);
  // Reads a small JSON file through Kodi's file layer, without its cache, into object. False,
  // with object untouched, when the file is missing, empty, larger than maxBytes, not JSON or
  // not an object.
  static bool ReadJsonObject(const std::string& path, size_t maxBytes, Json::Value& object);
  // True for a server id (a hex GUID, with or without dashes), which may name a file; anything
  // else may not.
  static bool IsServerId(const std::string& id);
};

} // namespace orvane::utilities
