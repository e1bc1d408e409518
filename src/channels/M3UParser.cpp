// SPDX-License-Identifier: GPL-2.0-or-later
#include "M3UParser.h"

#include "M3UText.h"
#include "PlaylistReader.h"
#include "settings/InstanceSettings.h"
#include "utilities/Logger.h"
#include "utilities/StopCheck.h"
#include "utilities/WebUtils.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace orvane::channels
{

using utilities::LEVEL_DEBUG;
using utilities::LEVEL_ERROR;
using utilities::LEVEL_INFO;
using utilities::LEVEL_WARNING;
using utilities::Logger;

namespace
{

// The "#EXTINF" attributes the index reads, in the order of IndexKey.
constexpr std::string_view INDEX_KEY_LIST[] = {"tvg-name=", "group-title="};
constexpr AttributeKeys INDEX_KEYS(INDEX_KEY_LIST);
enum IndexKey
{
  TVG_NAME,
  GROUP_TITLE,
  INDEX_KEY_COUNT
};
static_assert(std::size(INDEX_KEY_LIST) == INDEX_KEY_COUNT);

// An entry's lines are kept as 32-bit offsets into the text.
static_assert(PlaylistReader::MAX_BYTES < UINT32_MAX);

// Entries whose parse is logged one by one; a playlist of thousands would flood the log.
constexpr size_t LOGGED_ENTRIES = 100;

} // namespace

// One pass over the whole playlist: every entry's name, groups and lines, with the open entry and
// the "#EXTGRP" list in force. An entry's details wait for GetChannelInfo. Group lists are kept
// in the parser's run store as they are read, once each: an entry without a "group-title" of its
// own refers to the "#EXTGRP" list in force.
class M3UParser::IndexPass
{
public:
  explicit IndexPass(M3UParser& parser)
      : parser(parser), playlist(parser.text), index(parser.channelIndex), groups(parser.groups),
        stopCheck(parser.stop)
  {
  }

  // False when a stop ended it.
  bool Run()
  {
    ForEachLine(playlist.View(),
                [this](std::string_view line)
                {
                  if (stopCheck.Raised())
                    return false;
                  switch (KindOf(line))
                  {
                  case LineKind::EXTINF:
                    StartEntry(line);
                    break;
                  case LineKind::URL:
                    if (open)
                      Commit(OffsetOf(line) + line.size());
                    break;
                  case LineKind::EXTGRP:
                    GroupLine(ValueAt(line, EXTGRP.size(), false));
                    break;
                  default:
                    break;
                  }
                  return true;
                });
    if (stopCheck.Raised())
      return false;
    Commit(playlist.Size());
    if (committed > LOGGED_ENTRIES)
      Logger::Log(LEVEL_DEBUG, "%s - %zu more entries parsed, not listed one by one", "Parse",
                  committed - LOGGED_ENTRIES);
    if (leftOut > 0)
      Logger::Log(LEVEL_WARNING, "%s - %zu entries beyond the first %zu names left out", "Parse",
                  leftOut, MAX_ENTRIES);
    if (groupsLeftOut)
      Logger::Log(LEVEL_WARNING, "%s - Groups beyond the first %zu left out", "Parse", MAX_GROUPS);
    return true;
  }

private:
  size_t OffsetOf(std::string_view line) const
  {
    return static_cast<size_t>(line.data() - playlist.View().data());
  }

  void StartEntry(std::string_view line)
  {
    Commit(OffsetOf(line));
    open = true;
    entryBegin = OffsetOf(line);

    std::string_view values[INDEX_KEY_COUNT];
    FindAttributes(line, INDEX_KEYS, values);

    // The library's backward search for one byte goes a byte a step; memrchr a vector a step.
    const auto* comma = static_cast<const char*>(memrchr(line.data(), ',', line.size()));
    std::string_view name;
    if (comma)
      name = Trim(line.substr(static_cast<size_t>(comma - line.data()) + 1));
    if (name.empty())
      name = values[TVG_NAME];
    // The entry is stored under its name a few lines on: the index's memory loads meanwhile.
    entryName = NameIndex::KeyOf(name);
    index.Prefetch(entryName);

    entryGroups = values[GROUP_TITLE].empty() ? extgrpGroups : KeepGroups(values[GROUP_TITLE]);
  }

  void GroupLine(std::string_view value)
  {
    extgrpGroups = KeepGroups(value);
    if (open && entryGroups.empty())
      entryGroups = extgrpGroups;
  }

  // Stores the open entry, whose lines end at position end.
  void Commit(size_t end)
  {
    if (open && !entryName.name.empty())
      Store(end);
    open = false;
    entryName = {};
    entryGroups = {};
  }

  void Store(size_t end)
  {
    IndexedEntry entry;
    entry.begin = static_cast<uint32_t>(entryBegin);
    entry.end = static_cast<uint32_t>(end);
    entry.groups = entryGroups;
    std::vector<IndexedEntry>& entries = parser.entries;
    size_t position = entries.size() < MAX_ENTRIES ? index.FindOrAdd(entryName, entries.size())
                                                   : index.Find(entryName.name);
    if (position == NameIndex::NONE && entries.size() >= MAX_ENTRIES)
    {
      ++leftOut;
      return;
    }
    if (position == NameIndex::NONE)
    {
      position = entries.size();
      entries.push_back(entry);
    }
    else
    {
      // A later entry of the same name replaces the earlier one; its record is filled anew.
      entry.record = entries[position].record;
      entries[position] = entry;
    }
    if (++committed <= LOGGED_ENTRIES)
      LogEntry(position);
  }

  void LogEntry(size_t position)
  {
    parser.ReadDetails(position);
    const M3UChannelInfo& entry = parser.records[parser.entries[position].record];
    Logger::Log(LEVEL_DEBUG,
                "%s - Parsed '%.*s': groups=%zu kodiProps=%zu nivraProps=%zu catchup=%s url=%s",
                "Parse", static_cast<int>(entryName.name.size()), entryName.name.data(),
                entry.groups.size(), entry.kodiProps.size(), entry.nivraProps.size(),
                entry.hasCatchup ? "yes" : "no", entry.url.empty() ? "no" : "yes");
  }

  // The groups of a list split at ';', trimmed, without empty pieces and repeats, kept in the
  // parser's run store; new names also join the parser's group list. Each piece is told apart
  // from the list's earlier ones by the mark of the list it was last seen in.
  ValueRun<uint32_t> KeepGroups(std::string_view list)
  {
    pieces.clear();
    ++lists;
    size_t begin = 0;
    while (begin <= list.size() && !stopCheck.Raised())
    {
      const size_t end = std::min(list.find(';', begin), list.size());
      const std::string_view piece = Trim(list.substr(begin, end - begin));
      begin = end + 1;
      if (piece.empty())
        continue;
      const uint32_t group = groups.Add(piece);
      if (group == DistinctNames::NONE)
      {
        groupsLeftOut = true;
        continue;
      }
      if (group >= lastListOf.size())
        lastListOf.resize(group + 1);
      if (lastListOf[group] == lists)
        continue;
      lastListOf[group] = lists;
      pieces.push_back(group);
    }
    return parser.groupRuns.Keep(pieces);
  }

  M3UParser& parser;
  const PlaylistText& playlist;
  NameIndex& index;
  DistinctNames& groups;
  utilities::StopCheck stopCheck;

  bool open = false;
  size_t entryBegin = 0;
  NameIndex::Key entryName = {};
  ValueRun<uint32_t> entryGroups;
  ValueRun<uint32_t> extgrpGroups;  // the "#EXTGRP" list in force
  std::vector<uint32_t> pieces;     // of the list being split
  std::vector<uint32_t> lastListOf; // by group: the mark of the list it was last seen in
  uint32_t lists = 0;
  size_t committed = 0;
  size_t leftOut = 0;
  bool groupsLeftOut = false;
};

M3UParser::M3UParser(std::shared_ptr<settings::InstanceSettings>& instanceSettings,
                     const utilities::StopSignal* stopSignal)
    : settings(instanceSettings), stop(stopSignal)
{
}

void M3UParser::Clear()
{
  entries.clear();
  records.clear();
  groupRuns.Clear();
  propertyRuns.Clear();
  channelIndex.Clear();
  groups.Clear();
  text.Clear();
}

bool M3UParser::Parse()
{
  Clear();
  const std::string location = settings->GetReferencePlaylistLocation();
  if (location.empty())
    return false;
  PlaylistReader::Limits limits;
  limits.stop = stop;
  const PlaylistReader::Outcome outcome = PlaylistReader::Read(location, text, limits);
  if (outcome != PlaylistReader::Outcome::READ)
  {
    LogUnread(outcome, location);
    return false;
  }
  // Room for every entry at once: a list that doubles as it grows would, for a million entries,
  // hold it three times over for a moment.
  const size_t room = std::min(CountOf(text.View(), EXTINF), MAX_ENTRIES);
  entries.reserve(room);
  channelIndex.Reserve(room);
  details = M3UEntryDetails(settings->GetAllChannelsCatchupMode(), settings->GetCatchupDays());
  if (!IndexPass(*this).Run())
  {
    Logger::Log(LEVEL_DEBUG, "%s - Parsing the reference playlist stopped", __func__);
    Clear();
    return false;
  }
  Logger::Log(LEVEL_INFO, "%s - Parsed %zu entries, %zu unique groups from reference playlist",
              __func__, entries.size(), groups.List().size());
  return !entries.empty();
}

void M3UParser::LogUnread(PlaylistReader::Outcome outcome, const std::string& location)
{
  const std::string redacted = utilities::WebUtils::RedactUrl(location);
  switch (outcome)
  {
  case PlaylistReader::Outcome::NOT_OPENED:
    Logger::Log(LEVEL_ERROR, "%s - Failed to open reference playlist: %s", "Parse",
                redacted.c_str());
    return;
  case PlaylistReader::Outcome::TOO_LARGE:
    Logger::Log(LEVEL_ERROR, "%s - Reference playlist exceeds %zu MiB, not read: %s", "Parse",
                PlaylistReader::MAX_BYTES / (1024 * 1024), redacted.c_str());
    return;
  case PlaylistReader::Outcome::TIMED_OUT:
    Logger::Log(LEVEL_ERROR, "%s - Reference playlist not read within %lld s: %s", "Parse",
                static_cast<long long>(PlaylistReader::DEADLINE.count()), redacted.c_str());
    return;
  case PlaylistReader::Outcome::STOPPED:
    Logger::Log(LEVEL_DEBUG, "%s - Reading the reference playlist stopped: %s", "Parse",
                redacted.c_str());
    return;
  case PlaylistReader::Outcome::READ:
    return;
  }
}

const M3UChannelInfo* M3UParser::GetChannelInfo(std::string_view name)
{
  const size_t found = channelIndex.Find(name);
  if (found == NameIndex::NONE)
    return nullptr;
  ReadDetails(found);
  return &records[entries[found].record];
}

void M3UParser::ReadDetails(size_t position)
{
  IndexedEntry& entry = entries[position];
  if (entry.detailsRead)
    return;
  if (entry.record == IndexedEntry::NO_RECORD)
  {
    entry.record = static_cast<uint32_t>(records.size());
    records.emplace_back();
  }
  M3UChannelInfo& record = records[entry.record];
  record = {};
  record.groups = entry.groups;
  details.Read(text.Data() + entry.begin, entry.end - entry.begin, propertyRuns, record);
  entry.detailsRead = true;
}

} // namespace orvane::channels
