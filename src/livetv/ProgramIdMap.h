// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "livetv/GuideEntry.h"
#include "sync/Mutex.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvane::livetv
{

// Which server programme each guide entry Kodi holds stands for, so that a timer set on a guide
// entry records that programme. Kept per channel: a broadcast uid is a 31-bit hash, and only
// within one channel's few hundred entries is a clash unlikely enough to ignore. Each channel
// keeps the entries of its last guide load. Thread-safe.
class ProgramIdMap
{
public:
  // cap: entries kept at most over all channels; past it, the other channels' entries go.
  explicit ProgramIdMap(size_t cap) : cap(cap) {}

  // The entries Kodi was just given for the channel replace those it had before.
  void Replace(int channelUid, const std::vector<GuideEntry>& entries);
  // The programme id behind a guide entry of the channel, or "" when not known (any more).
  std::string Find(int channelUid, unsigned int uid) const;
  // The same for an entry of any channel (a rule for every channel names none); "" as well when
  // entries of several channels share the uid, since which one was meant cannot be told.
  std::string FindInAnyChannel(unsigned int uid) const;

private:
  using ChannelEntries = std::vector<std::pair<unsigned int, std::string>>; // sorted by uid

  static const std::string* FindIn(const ChannelEntries& ids, unsigned int uid);

  mutable sync::Mutex mutex;
  std::unordered_map<int, ChannelEntries> byChannel GUARDED_BY(mutex);
  size_t entryCount GUARDED_BY(mutex) = 0;
  const size_t cap;
};

} // namespace orvane::livetv
