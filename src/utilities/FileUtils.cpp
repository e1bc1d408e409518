// SPDX-License-Identifier: GPL-2.0-or-later
#include "FileUtils.h"

#include <kodi/Filesystem.h>

namespace orvane::utilities
{

bool FileUtils::FileExists(const std::string& path)
{
  return kodi::vfs::FileExists(path, false);
}

} // namespace orvane::utilities
