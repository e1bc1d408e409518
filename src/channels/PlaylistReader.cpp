// SPDX-License-Identifier: GPL-2.0-or-later
#include "PlaylistReader.h"

#include <kodi/Filesystem.h>

#include <fstream>

namespace orvane
{

bool PlaylistReader::Read(const std::string& location, std::string& text)
{
  text.clear();
  if (location.find("://") != std::string::npos)
    return ReadThroughKodi(location, text);
  return ReadLocalFile(location, text);
}

bool PlaylistReader::ReadThroughKodi(const std::string& location, std::string& text)
{
  kodi::vfs::CFile file;
  if (!file.OpenFile(location, 0))
    return false;
  char buffer[4096];
  ssize_t count;
  while ((count = file.Read(buffer, sizeof(buffer))) > 0)
    text.append(buffer, static_cast<size_t>(count));
  file.Close();
  return true;
}

bool PlaylistReader::ReadLocalFile(const std::string& path, std::string& text)
{
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return false;
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  file.clear(); // a stream that cannot seek is still read, just without the size hint
  file.seekg(0, std::ios::beg);
  if (size > 0)
    text.reserve(static_cast<size_t>(size));
  char buffer[65536];
  while (file.read(buffer, sizeof(buffer)) || file.gcount() > 0)
    text.append(buffer, static_cast<size_t>(file.gcount()));
  return true;
}

} // namespace orvane
