// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "channels/DistinctNames.h"
#include "channels/M3UChannelInfo.h"
#include "channels/M3UEntryDetails.h"
#include "channels/NameIndex.h"
#include "channels/PlaylistReader.h"
#include "channels/PlaylistText.h"
#include "channels/RunStore.h"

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
// hash of the name, and are completed from their lines when first asked for. A parser lives for
// one channel load.
class M3UParser
{
public:
  // stop, when given and raised, abandons the read (and the parse fails), so that a stop need
  // not wait for a slow playlist location.
  explicit M3UParser(std::shared_ptr<settings::InstanceSettings>& settings,
                     const utilities::StopSignal* stop = nullptr);

  // Reads the playlist at the settings' reference playlist location from scratch; true when at
  // least one entry was stored. Malformed lines never abort the parse; a playlist over 64 MiB, or
  // one not read within 90 s, is not parsed at all (see PlaylistReader). The parse indexes every
  // entry's name, groups and lines; the rest of an entry is read from its lines when it is first
  // asked for, as a channel load asks only for the entries of the server's channels.
  bool Parse();
  // The entry with that display name in any letter case, or null. The pointer stays valid until
  // the parser is destroyed or parses again. Not for two threads at once: the first ask of an
  // entry reads its details.
  const M3UChannelInfo* GetChannelInfo(std::string_view name);
  // The distinct group names in order of first appearance anywhere in the playlist.
  const std::vector<std::string>& GetGroups() const { return groups.List(); }

private:
  class IndexPass;
  // Where an entry's lines are in the text, from its "#EXTINF" line to its URL line.
  struct EntryLines
  {
    size_t begin = 0;
    size_t end = 0;
    bool detailsRead = false;
  };

  static void LogUnread(PlaylistReader::Outcome outcome, const std::string& location);
  void ReadDetails(size_t position);

  PlaylistText text; // the playlist; keys of its properties lower-cased in place
  std::vector<M3UChannelInfo> channelInfos;
  std::vector<EntryLines> entryLines;              // by position in channelInfos
  RunStore<std::string_view> groupRuns;            // the records' groups
  RunStore<M3UChannelInfo::Property> propertyRuns; // the records' properties
  NameIndex channelIndex;                          // display names to positions in channelInfos
  DistinctNames groups;
  M3UEntryDetails details; // with the settings of the last parse
  std::shared_ptr<settings::InstanceSettings> settings;
  const utilities::StopSignal* stop;
};

} // namespace orvane::channels
