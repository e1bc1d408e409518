// SPDX-License-Identifier: GPL-2.0-or-later
#include "utilities/UserFolderFile.h"

#include "utilities/FileUtils.h"

#include <utility>

namespace orvane::utilities
{

namespace
{

// Keeps one JSON file per id: FileOf turns the id into a path or "", and both Read and Write treat
// "" as nothing to do.
constexpr size_t MAX_USER_FILE = 4 * 1024 * 1024;

} // namespace

UserFolderFile::UserFolderFile(std::string folder, std::string prefix)
    : folder(std::move(folder)), prefix(std::move(prefix))
{
}

Json::Value UserFolderFile::Read(const std::string& id) const
{
  Json::Value root;
  const std::string file = FileOf(id);
  // A fresh object is returned because root starts as JSON null, and callers are promised an
  // object.
  if (file.empty() || !FileUtils::ReadJsonObject(file, MAX_USER_FILE, root))
    return Json::Value(Json::objectValue);
  return root;
}

void UserFolderFile::Write(const std::string& id, const Json::Value& root) const
{
  const std::string file = FileOf(id);
  if (file.empty())
    return;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  FileUtils::ReplaceFile(file, Json::writeString(writer, root));
}

std::string UserFolderFile::FileOf(const std::string& id) const
{
  // The id becomes part of a file name, so it must pass IsServerId before it is joined to the
  // folder.
  return folder.empty() || !FileUtils::IsServerId(id) ? "" : folder + prefix + id + ".json";
}

} // namespace orvane::utilities
