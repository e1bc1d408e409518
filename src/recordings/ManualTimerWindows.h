// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "utilities/UserFolderFile.h"

#include <ctime>
#include <map>
#include <string>
#include <utility>

namespace orvane::recordings
{

// What the user chose for a manual timer that the server completed from a guide programme, and
// what the add-on added to its paddings so that the server records the whole of it: the server
// takes the programme's start and end for a timer that starts within 3 minutes of one.
struct ManualWindow
{
  time_t start = 0; // the user's
  time_t end = 0;
  int addedPrePadding = 0; // seconds
  int addedPostPadding = 0;
  std::string programId; // the programme the server took the times of
};

// The windows of one user's manual timers, kept in a file of the add-on's user folder across
// restarts, by the channel and the start the server keeps for each. Not thread-safe: its owner
// locks.
class ManualTimerWindows
{
public:
  explicit ManualTimerWindows(std::string folder) : file(std::move(folder), "manual-timers-") {}

  // The window of the user's timer that the server keeps on this channel from this start; null
  // when the add-on added nothing to it.
  const ManualWindow* Find(const std::string& userId, const std::string& channelId,
                           time_t serverStart);
  // Remembers a window, and forgets those that ended before now.
  void Add(const std::string& userId, const std::string& channelId, time_t serverStart,
           const ManualWindow& window, time_t now);

private:
  using Map = std::map<std::string, ManualWindow>; // by channel id and server start

  const Map& For(const std::string& userId);
  static std::string KeyOf(const std::string& channelId, time_t serverStart);

  utilities::UserFolderFile file;
  std::string user;
  Map windows;
};

} // namespace orvane::recordings
