// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <json/json.h>

#include <string>

namespace orvane::recordings
{

// One JSON object per user in the add-on's user folder, read and replaced whole: what the add-on
// must remember about the server's items across restarts because the server does not say it.
class UserFolderFile
{
public:
  // folder ends with a separator ("" keeps nothing); the file is prefix + user id + ".json".
  UserFolderFile(std::string folder, std::string prefix);

  // The user's object; an empty object when the file is missing or unreadable.
  Json::Value Read(const std::string& userId) const;
  void Write(const std::string& userId, const Json::Value& root) const;

private:
  std::string FileOf(const std::string& userId) const;

  std::string folder;
  std::string prefix;
};

} // namespace orvane::recordings
