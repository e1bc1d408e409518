// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "utilities/UserFolderFile.h"

#include <map>
#include <string>

namespace orvane::livetv
{

// Kodi's uids of a server's channels, unique within a channel list. A channel's uid is the hash
// of the server's id and its own (data::GenerateChannelUid); when another channel has that uid
// already, the channel gets another one, which is kept in a file of the add-on's user folder so
// that it stays through restarts and through channels coming and going. Not thread-safe: its
// owner locks.
class ChannelUids
{
public:
  using Holders = std::map<int, std::string>; // channel id by uid

  // folder ends with a separator; "" keeps nothing.
  explicit ChannelUids(std::string folder) : file(std::move(folder), "channel-uids-") {}

  // The uid of a channel of the list being loaded. taken: the uids the list gave out so far;
  // lastHolders: those of the last list, whose channels keep theirs.
  int Assign(const std::string& serverId, const std::string& channelId, const Holders& taken,
             const Holders& lastHolders);
  // The uid a channel has, or gets when it appears.
  int UidFor(const std::string& serverId, const std::string& channelId);
  // Writes the kept uids when Assign added any.
  void Save();

private:
  // The kept uids of this server, read once per server.
  void ReadFor(const std::string& serverId);
  void Keep(const std::string& channelId, int uid);

  utilities::UserFolderFile file;
  std::string server;
  bool changed = false;
  std::map<std::string, int> keptById;
  Holders idsByKeptUid;
};

} // namespace orvane::livetv
