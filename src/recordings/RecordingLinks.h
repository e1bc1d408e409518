// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "utilities/UserFolderFile.h"

#include <map>
#include <string>
#include <utility>

namespace orvane::recordings
{

// What a recording records: the server's programme (empty for a manual timer) and channel.
struct RecordingLink
{
  std::string programId;
  std::string channelId;
  std::string channelName;
  bool Empty() const { return programId.empty() && channelId.empty(); }
  bool operator==(const RecordingLink& other) const
  {
    return programId == other.programId && channelId == other.channelId &&
           channelName == other.channelName;
  }
};

// The links of one user's recordings, kept in a file of the add-on's user folder across
// restarts: the server names the programme and channel of a finished recording nowhere, so
// what its timer told while it was written is all there is. Not thread-safe: its owner locks.
class RecordingLinks
{
public:
  using Map = std::map<std::string, RecordingLink>; // by recording id

  // folder ends with a separator; "" keeps nothing.
  explicit RecordingLinks(std::string folder) : file(std::move(folder), "recording-links-") {}

  // The stored links of this user, read once per user; none when the file is missing or
  // unreadable.
  const Map& For(const std::string& userId);
  // Replaces the user's links, writing the file only when they changed.
  void Replace(const std::string& userId, Map links);

private:
  utilities::UserFolderFile file;
  std::string user;
  Map links;
};

} // namespace orvane::recordings
