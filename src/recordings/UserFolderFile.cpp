// SPDX-License-Identifier: GPL-2.0-or-later
#include "recordings/UserFolderFile.h"

#include "utilities/FileUtils.h"

#include <memory>
#include <utility>

namespace orvane::recordings
{

using utilities::FileUtils;

namespace
{

constexpr size_t MAX_USER_FILE = 4 * 1024 * 1024;

} // namespace

UserFolderFile::UserFolderFile(std::string folder, std::string prefix)
    : folder(std::move(folder)), prefix(std::move(prefix))
{
}

Json::Value UserFolderFile::Read(const std::string& userId) const
{
  std::string text;
  Json::Value root;
  const Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // Valid JSON is not enough: a file holding [1] parses, but callers are promised an object, so it
  // gives the empty one too.
  if (!FileUtils::ReadFile(FileOf(userId), MAX_USER_FILE, text) ||
      !reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject())
    return Json::Value(Json::objectValue);
  return root;
}

void UserFolderFile::Write(const std::string& userId, const Json::Value& root) const
{
  const std::string file = FileOf(userId);
  // With no folder or an unusable id there is nowhere to write, and the data is dropped silently.
  if (file.empty())
    return;
  Json::StreamWriterBuilder writer;
  // An empty indentation makes the writer put the whole object on one line.
  writer["indentation"] = "";
  FileUtils::ReplaceFile(file, Json::writeString(writer, root));
}

// The allowed characters include no dot or slash, so an id cannot lead out of the folder. Folder
// "/data/", prefix "x_" and id "ab-12" give "/data/x_ab-12.json"; an id such as "../a" gives "".
std::string UserFolderFile::FileOf(const std::string& userId) const
{
  // A user id is the server's hex GUID; anything else names no file.
  const bool usable = !userId.empty() && userId.size() <= 64 &&
                      userId.find_first_not_of("0123456789abcdefABCDEF-") == std::string::npos;
  return folder.empty() || !usable ? "" : folder + prefix + userId + ".json";
}

} // namespace orvane::recordings
