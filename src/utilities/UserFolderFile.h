// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <json/json.h>

#include <string>

namespace orvane::utilities
{

// One JSON object per server or user in the add-on's user folder, read and replaced whole: what
// the add-on must remember about the server's items across restarts because the server does not
// say it.
class UserFolderFile
{
public:
  // folder ends with a separator ("" keeps nothing); the file is prefix + id + ".json", where id
  // is a server's or a user's id (anything else names no file).
  UserFolderFile(std::string folder, std::string prefix);

  // The id's object; an empty object when the file is missing or unreadable.
  Json::Value Read(const std::string& id) const;
  void Write(const std::string& id, const Json::Value& root) const;

private:
  std::string FileOf(const std::string& id) const;

  std::string folder;
  std::string prefix;
};

} // namespace orvane::utilities
