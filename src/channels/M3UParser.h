// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "channels/DistinctNames.h"
#include "channels/M3UChannelInfo.h"
#include "channels/M3UEntryDetails.h"
#include "channels/NameIndex.h"
#include "channels/PlaylistReader.h"
#include "channels/PlaylistText.h"
#include "channels/RunStore.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::settings
{
class InstanceSettings;
} // namespace orvane::settings

namespace orvane::channels
{

// The reference playlist: an M3U file in the IPTV dialect whose entries are matched to the
// server's channels by name. Parse reads it into one record per distinct (case-insensitive)
// display name plus the list of group names; it decides nothing about channels. The records
// refer to the parser's copy of the playlist text rather than copying from it, are found by a
// hash of the name, and are completed from their lines when first asked for. An "#EXTGRP" list is
// kept once, however many entries it is in force for. Every cost is linear in the playlist's
// bytes. A parser lives for one channel load.
class M3UParser
{
public:
  // stop, when given and raised, abandons the read or the parse (which then fails), so that a
  // stop need not wait for a slow playlist location or a long playlist.
  explicit M3UParser(std::shared_ptr<settings::InstanceSettings>& settings,
                     const utilities::StopSignal* stop = nullptr);

  // At most this many entries (distinct names) and distinct groups are kept, far more than any
  // provider's playlist within the size cap has: a playlist of tiny entries would otherwise make
  // records several times its size.
  static constexpr size_t MAX_ENTRIES = 1000000;
  static constexpr size_t MAX_GROUPS = 1000000;

  // Reads the playlist at the settings' reference playlist location from scratch; true when at
  // least one entry was stored. Malformed lines never abort the parse; a playlist over 64 MiB, or
  // one not read within 90 s, is not parsed at all (see PlaylistReader), nor is one whose read or
  // parse a stop ends. The parse indexes every entry's name, groups and lines; the rest of an
  // entry is read from its lines when it is first asked for, as a channel load asks only for the
  // entries of the server's channels.
  bool Parse();
  // The entry with that display name in any letter case, or null. The pointer stays valid until
  // the parser is destroyed or parses again. Not for two threads at once: the first ask of an
  // entry reads its details.
  const M3UChannelInfo* GetChannelInfo(std::string_view name);
  // The distinct group names in order of first appearance anywhere in the playlist; an entry's
  // groups are positions in this list. Views into the parser's text.
  const std::vector<std::string_view>& GetGroups() const { return groups.List(); }

private:
  class IndexPass;
  // What the parse keeps of an entry: where its lines are in the text, from its "#EXTINF" line to
  // its URL line, and its groups. Its record is made when it is first asked for: a million
  // entries, of which a load asks for a few thousand, cost a quarter of their records.
  struct IndexedEntry
  {
    static constexpr uint32_t NO_RECORD = UINT32_MAX;
    uint32_t begin = 0;
    uint32_t end = 0;
    uint32_t record = NO_RECORD; // in records
    bool detailsRead = false;
    ValueRun<uint32_t> groups;
  };

  static void LogUnread(PlaylistReader::Outcome outcome, const std::string& location);
  void Clear();
  void ReadDetails(size_t position);

  PlaylistText text; // the playlist; keys of its properties lower-cased in place
  std::vector<IndexedEntry> entries;
  std::deque<M3UChannelInfo> records;              // which never move as more are read
  RunStore<uint32_t> groupRuns;                    // the entries' groups
  RunStore<M3UChannelInfo::Property> propertyRuns; // the records' properties
  NameIndex channelIndex;                          // display names to positions in entries
  DistinctNames groups{MAX_GROUPS};
  M3UEntryDetails details; // with the settings of the last parse
  std::shared_ptr<settings::InstanceSettings> settings;
  const utilities::StopSignal* stop;
};

} // namespace orvane::channels
