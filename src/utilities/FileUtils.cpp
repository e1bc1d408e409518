// SPDX-License-Identifier: GPL-2.0-or-later
#include "FileUtils.h"

#include "utilities/JsonReader.h"

#include <kodi/Filesystem.h>

namespace orvane::utilities
{

namespace
{

// Reads and replaces files through Kodi's file layer and checks ids that may become file names.
// ReadJsonObject relies on ReadFile for the size limit, so an oversized text never reaches the
// parser.
constexpr size_t READ_CHUNK = 1024;

} // namespace

bool FileUtils::FileExists(const std::string& path)
{
  return kodi::vfs::FileExists(path, false);
}

void FileUtils::ReplaceFile(const std::string& target, const std::string& text)
{
  const std::string temporary = target + ".tmp";
  bool written = false;
  {
    kodi::vfs::CFile file;
    if (!file.OpenFileForWrite(temporary, true))
      return;
    // A short write counts as a failure, so a partial temporary file never replaces the target.
    written = file.Write(text.data(), text.size()) == static_cast<ssize_t>(text.size());
    file.Close();
  }
  if (written)
  {
    if (kodi::vfs::RenameFile(temporary, target))
      return;
    // The first rename may have failed because the target exists, so it is removed before the
    // second try.
    kodi::vfs::DeleteFile(target);
    if (kodi::vfs::RenameFile(temporary, target))
      return;
  }
  kodi::vfs::DeleteFile(temporary);
}

bool FileUtils::ReadFile(const std::string& path, size_t maxBytes, std::string& text)
{
  text.clear();
  kodi::vfs::CFile file;
  if (!file.OpenFile(path, ADDON_READ_NO_CACHE))
    return false;
  char chunk[READ_CHUNK];
  ssize_t read;
  while ((read = file.Read(chunk, sizeof(chunk))) >= 1)
  {
    text.append(chunk, static_cast<size_t>(read));
    // Checked after each chunk, so text outgrows maxBytes by one chunk at most: with a limit of
    // 1500, a second full chunk makes 2048 and the read fails.
    if (text.size() > maxBytes)
    {
      text.clear();
      return false;
    }
  }
  return true;
}

bool FileUtils::ReadJsonObject(const std::string& path, size_t maxBytes, Json::Value& object)
{
  std::string text;
  if (!ReadFile(path, maxBytes, text) || text.empty())
    return false;
  Json::Value parsed;
  std::string errors;
  if (!JsonReader().Parse(text, parsed, errors) || !parsed.isObject())
    return false;
  object = std::move(parsed);
  return true;
}

bool FileUtils::IsServerId(const std::string& id)
{
  return !id.empty() && id.size() <= 64 &&
         id.find_first_not_of("0123456789abcdefABCDEF-") == std::string::npos;
}

} // namespace orvane::utilities
