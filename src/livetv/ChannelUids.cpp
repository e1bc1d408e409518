// SPDX-License-Identifier: GPL-2.0-or-later
#include "livetv/ChannelUids.h"

#include "data/Uid.h"
#include "utilities/Logger.h"

#include <json/json.h>

#include <utility>

namespace orvane::livetv
{

using utilities::Logger;

// Chooses a uid for each channel of a server, trying the kept one first, then the hash, then
// numbered variants of the hash. Only uids of the last kind reach Keep, so a channel whose plain
// hash is free leaves nothing in the file. Every lookup goes through ReadFor, which replaces both
// maps when the server changes, so Save has to run before a call for another server or newly kept
// uids are lost.
int ChannelUids::Assign(const std::string& serverId, const std::string& channelId,
                        const Holders& taken, const Holders& lastHolders)
{
  ReadFor(serverId);
  // A uid is free for the channel when no other channel of the list has it, none had it in the
  // last list and none keeps it.
  const auto freeFor = [&](int uid)
  {
    // A uid this same channel already holds counts as free, so a reload gives the channel its old
    // uid again.
    for (const Holders* holders : {&taken, &lastHolders, &std::as_const(idsByKeptUid)})
    {
      const auto holder = holders->find(uid);
      if (holder != holders->end() && holder->second != channelId)
        return false;
    }
    return true;
  };
  const auto kept = keptById.find(channelId);
  if (kept != keptById.end() && freeFor(kept->second))
    return kept->second;
  const int hashed = data::GenerateChannelUid(serverId, channelId);
  if (freeFor(hashed))
    return hashed;

  int other = hashed;
  // Hashes "server/channel#1", then "#2" and so on. Zero is refused because ReadFor accepts only
  // positive uids.
  for (int attempt = 1; other == hashed || other == 0 || !freeFor(other); ++attempt)
    other = data::UidHash(serverId + "/" + channelId + "#" + std::to_string(attempt));
  Logger::Log(utilities::LEVEL_INFO,
              "%s - Channel %s shares its uid %d with another channel; it gets %d from now on",
              __func__, channelId.c_str(), hashed, other);
  Keep(channelId, other);
  changed = true;
  return other;
}

int ChannelUids::UidFor(const std::string& serverId, const std::string& channelId)
{
  ReadFor(serverId);
  const auto kept = keptById.find(channelId);
  return kept != keptById.end() ? kept->second : data::GenerateChannelUid(serverId, channelId);
}

void ChannelUids::Save()
{
  if (!changed)
    return;
  changed = false;
  Json::Value root(Json::objectValue);
  for (const auto& [id, uid] : keptById)
    root[id] = uid;
  file.Write(server, root);
}

void ChannelUids::ReadFor(const std::string& serverId)
{
  if (serverId == server)
    return;
  server = serverId;
  changed = false;
  keptById.clear();
  idsByKeptUid.clear();
  const Json::Value root = file.Read(serverId);
  for (const std::string& id : root.getMemberNames())
  {
    // A file edited by hand may give a uid twice: the first keeps it.
    const Json::Value& uid = root[id];
    // With {"a": 5, "b": 5}, b is skipped and falls back to its hash.
    if (uid.isInt() && uid.asInt() > 0 && idsByKeptUid.count(uid.asInt()) == 0)
      Keep(id, uid.asInt());
  }
}

void ChannelUids::Keep(const std::string& channelId, int uid)
{
  // The old uid must leave the reverse map, or it would stay blocked for other channels.
  const auto before = keptById.find(channelId);
  if (before != keptById.end())
    idsByKeptUid.erase(before->second);
  keptById[channelId] = uid;
  idsByKeptUid[uid] = channelId;
}

} // namespace orvane::livetv
