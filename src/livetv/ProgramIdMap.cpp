// SPDX-License-Identifier: GPL-2.0-or-later
#include "livetv/ProgramIdMap.h"

#include "utilities/Logger.h"

#include <algorithm>

namespace orvane::livetv
{

using utilities::Logger;

namespace
{

// Keeps, for each channel, a list of broadcast uids and programme ids sorted by uid, so that
// lookups can use binary search. Replace builds the sorted, duplicate-free list before it takes
// the mutex, then swaps it in and adjusts the total. Find and FindInAnyChannel both search through
// FindIn, which relies on that order and on this comparison matching it.
bool UidBefore(const std::pair<unsigned int, std::string>& entry, unsigned int uid)
{
  return entry.first < uid;
}

} // namespace

void ProgramIdMap::Replace(int channelUid, const std::vector<GuideEntry>& entries)
{
  ChannelEntries ids;
  ids.reserve(entries.size());
  for (const GuideEntry& entry : entries)
    ids.emplace_back(entry.uid, entry.programId);
  // The sort must be stable: entries with one uid keep their given order, so the last of them is
  // the later one.
  std::stable_sort(ids.begin(), ids.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Of two entries with one uid the later wins, as it does in Kodi's guide.
  ChannelEntries distinct;
  distinct.reserve(ids.size());
  for (auto& id : ids)
  {
    if (!distinct.empty() && distinct.back().first == id.first)
      distinct.back() = std::move(id);
    else
      distinct.push_back(std::move(id));
  }

  sync::MutexLock lock(mutex);
  ChannelEntries& kept = byChannel[channelUid];
  // The channel's old entries are not counted against the cap. With a cap of 1000, 900 held, 100
  // of them this channel's, and 250 new ones, 800 + 250 is too many and all channels are cleared.
  entryCount -= kept.size();
  if (entryCount + distinct.size() > cap)
  {
    Logger::Log(utilities::LEVEL_INFO, "%s - EPG UID map reached %zu entries, clearing", __func__,
                entryCount + kept.size());
    byChannel.clear();
    entryCount = 0;
  }
  entryCount += distinct.size();
  // Looked up afresh because the clear above leaves the earlier reference dangling.
  byChannel[channelUid] = std::move(distinct);
}

std::string ProgramIdMap::Find(int channelUid, unsigned int uid) const
{
  sync::MutexLock lock(mutex);
  const auto channel = byChannel.find(channelUid);
  const std::string* found = channel == byChannel.end() ? nullptr : FindIn(channel->second, uid);
  return found ? *found : "";
}

std::string ProgramIdMap::FindInAnyChannel(unsigned int uid) const
{
  sync::MutexLock lock(mutex);
  const std::string* match = nullptr;
  for (const auto& channel : byChannel)
  {
    const std::string* found = FindIn(channel.second, uid);
    if (found && match)
      return "";
    if (found)
      match = found;
  }
  return match ? *match : "";
}

// The pointer leads into the stored list, so callers hold the mutex until they have copied the
// text.
const std::string* ProgramIdMap::FindIn(const ChannelEntries& ids, unsigned int uid)
{
  const auto found = std::lower_bound(ids.begin(), ids.end(), uid, UidBefore);
  return found != ids.end() && found->first == uid ? &found->second : nullptr;
}

} // namespace orvane::livetv
