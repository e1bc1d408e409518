// SPDX-License-Identifier: GPL-2.0-or-later
#include "FileUtils.h"

#include <kodi/Filesystem.h>

#include <sstream>

namespace orvane::utilities
{

namespace
{
constexpr size_t READ_CHUNK = 1024;
}

bool FileUtils::FileExists(const std::string& path)
{
  return kodi::vfs::FileExists(path, false);
}

bool FileUtils::ReadJsonObject(const std::string& path, size_t maxBytes, Json::Value& object)
{
  kodi::vfs::CFile file;
  if (!file.OpenFile(path, ADDON_READ_NO_CACHE))
    return false;
  std::string buffer;
  char chunk[READ_CHUNK];
  ssize_t read;
  while ((read = file.Read(chunk, sizeof(chunk))) >= 1)
  {
    buffer.append(chunk, static_cast<size_t>(read));
    if (buffer.size() > maxBytes)
      return false;
  }
  file.Close();
  if (buffer.empty())
    return false;

  Json::Value parsed;
  std::string errors;
  std::istringstream stream(buffer);
  if (!Json::parseFromStream(Json::CharReaderBuilder(), stream, &parsed, &errors) ||
      !parsed.isObject())
    return false;
  object = std::move(parsed);
  return true;
}

} // namespace orvane::utilities
