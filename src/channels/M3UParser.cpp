// SPDX-License-Identifier: GPL-2.0-or-later
#include "M3UParser.h"

#include "M3UText.h"
#include "PlaylistReader.h"
#include "settings/InstanceSettings.h"
#include "utilities/Logger.h"
#include "utilities/WebUtils.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace orvane::channels
{

using utilities::LEVEL_DEBUG;
using utilities::LEVEL_ERROR;
using utilities::LEVEL_INFO;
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

// Entries whose parse is logged one by one; a playlist of thousands would flood the log.
constexpr size_t LOGGED_ENTRIES = 100;

} // namespace

// One pass over the whole playlist: every entry's name, groups and lines, with the open entry and
// the "#EXTGRP" list in force. An entry's details wait for GetChannelInfo.
class M3UParser::IndexPass
{
public:
  explicit IndexPass(M3UParser& parser)
      : parser(parser), playlist(parser.text), index(parser.channelIndex), groups(parser.groups)
  {
  }

  void Run()
  {
    ForEachLine(playlist.View(),
                [this](std::string_view line)
                {
                  switch (KindOf(line))
                  {
                  case LineKind::EXTINF:
                    StartEntry(line);
                    return;
                  case LineKind::URL:
                    if (open)
                      Commit(OffsetOf(line) + line.size());
                    return;
                  case LineKind::EXTGRP:
                    GroupLine(ValueAt(line, EXTGRP.size(), false));
                    return;
                  default:
                    return;
                  }
                });
    Commit(playlist.Size());
    if (committed > LOGGED_ENTRIES)
      Logger::Log(LEVEL_DEBUG, "%s - %zu more entries parsed, not listed one by one", "Parse",
                  committed - LOGGED_ENTRIES);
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

    if (!values[GROUP_TITLE].empty())
      SplitGroups(values[GROUP_TITLE], entryGroups);
    else
      entryGroups = extgrpGroups;
  }

  void GroupLine(std::string_view value)
  {
    extgrpGroups.clear();
    SplitGroups(value, extgrpGroups);
    if (open && entryGroups.empty())
      entryGroups = extgrpGroups;
  }

  // Stores the open entry, whose lines end at position end.
  void Commit(size_t end)
  {
    if (open && !entryName.name.empty())
    {
      M3UChannelInfo entry;
      entry.groups = parser.groupRuns.Keep(entryGroups);
      const EntryLines lines{entryBegin, end};
      size_t position = index.FindOrAdd(entryName, parser.channelInfos.size());
      if (position == NameIndex::NONE)
      {
        position = parser.channelInfos.size();
        parser.channelInfos.push_back(entry);
        parser.entryLines.push_back(lines);
      }
      else
      {
        parser.channelInfos[position] = entry;
        parser.entryLines[position] = lines;
      }
      if (++committed <= LOGGED_ENTRIES)
        LogEntry(position);
    }
    open = false;
    entryName = {};
    entryGroups.clear();
  }

  void LogEntry(size_t position)
  {
    parser.ReadDetails(position);
    const M3UChannelInfo& entry = parser.channelInfos[position];
    Logger::Log(LEVEL_DEBUG,
                "%s - Parsed '%.*s': groups=%zu kodiProps=%zu nivraProps=%zu catchup=%s url=%s",
                "Parse", static_cast<int>(entryName.name.size()), entryName.name.data(),
                entry.groups.size(), entry.kodiProps.size(), entry.nivraProps.size(),
                entry.hasCatchup ? "yes" : "no", entry.url.empty() ? "no" : "yes");
  }

  // Splits at ';' into target (without repeats); new names also join the parser's group list.
  void SplitGroups(std::string_view list, std::vector<std::string_view>& target)
  {
    size_t begin = 0;
    while (begin <= list.size())
    {
      const size_t end = std::min(list.find(';', begin), list.size());
      const std::string_view piece = Trim(list.substr(begin, end - begin));
      begin = end + 1;
      if (piece.empty())
        continue;
      if (std::find(target.begin(), target.end(), piece) == target.end())
        target.emplace_back(piece);
      groups.Add(piece);
    }
  }

  M3UParser& parser;
  const PlaylistText& playlist;
  NameIndex& index;
  DistinctNames& groups;

  bool open = false;
  size_t entryBegin = 0;
  NameIndex::Key entryName = {};
  std::vector<std::string_view> entryGroups; // kept in the parser's run store when stored
  std::vector<std::string_view> extgrpGroups;
  size_t committed = 0;
};

M3UParser::M3UParser(std::shared_ptr<settings::InstanceSettings>& instanceSettings,
                     const utilities::StopSignal* stopSignal)
    : settings(instanceSettings), stop(stopSignal)
{
}

bool M3UParser::Parse()
{
  channelInfos.clear();
  entryLines.clear();
  groupRuns.Clear();
  propertyRuns.Clear();
  channelIndex.Clear();
  groups.Clear();
  text.Clear();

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
  // Room for the entries at once, as a playlist with logos and groups has them (about 300 bytes
  // an entry); a playlist of smaller entries grows the room as it goes.
  channelInfos.reserve(text.Size() / 300);
  entryLines.reserve(text.Size() / 300);
  channelIndex.Reserve(text.Size() / 300);
  details = M3UEntryDetails(settings->GetAllChannelsCatchupMode(), settings->GetCatchupDays());
  IndexPass(*this).Run();
  Logger::Log(LEVEL_INFO, "%s - Parsed %zu entries, %zu unique groups from reference playlist",
              __func__, channelInfos.size(), groups.List().size());
  return !channelInfos.empty();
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
  return &channelInfos[found];
}

void M3UParser::ReadDetails(size_t position)
{
  EntryLines& lines = entryLines[position];
  if (lines.detailsRead)
    return;
  details.Read(text.Data() + lines.begin, lines.end - lines.begin, propertyRuns,
               channelInfos[position]);
  lines.detailsRead = true;
}

} // namespace orvane::channels
