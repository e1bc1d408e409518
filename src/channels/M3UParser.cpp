// SPDX-License-Identifier: GPL-2.0-or-later
#include "M3UParser.h"

#include "M3UText.h"
#include "PlaylistReader.h"
#include "data/CatchupMode.h"
#include "settings/InstanceSettings.h"
#include "utilities/Logger.h"
#include "utilities/Numbers.h"
#include "utilities/WebUtils.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <locale>
#include <sstream>

namespace orvane
{

using utilities::LeadingInteger;
using utilities::LEVEL_DEBUG;
using utilities::LEVEL_ERROR;
using utilities::LEVEL_INFO;
using utilities::Logger;

namespace
{

constexpr std::string_view EXTINF = "#EXTINF";
constexpr std::string_view KODIPROP = "#KODIPROP:";
constexpr std::string_view EXTVLCOPT_DASHES = "#EXTVLCOPT--";
constexpr std::string_view EXTVLCOPT = "#EXTVLCOPT:";
constexpr std::string_view EXTGRP = "#EXTGRP:";

// The "#EXTINF" attributes the parser reads, in the order of ExtinfKey.
constexpr std::string_view EXTINF_KEY_LIST[] = {
    "tvg-name=",     "tvg-logo=",       "group-title=", "catchup=",           "catchup-type=",
    "catchup-days=", "catchup-source=", "timeshift=",   "catchup-correction="};
constexpr m3u::AttributeKeys EXTINF_KEYS(EXTINF_KEY_LIST);
enum ExtinfKey
{
  TVG_NAME,
  TVG_LOGO,
  GROUP_TITLE,
  CATCHUP,
  CATCHUP_TYPE,
  CATCHUP_DAYS,
  CATCHUP_SOURCE,
  TIMESHIFT,
  CATCHUP_CORRECTION,
  EXTINF_KEY_COUNT
};
static_assert(std::size(EXTINF_KEY_LIST) == EXTINF_KEY_COUNT);

enum class PropertyLine
{
  KODIPROP,
  EXTVLCOPT,
  EXTVLCOPT_DASHES,
};

bool StartsWith(std::string_view text, std::string_view prefix)
{
  return m3u::HoldsAt(text, 0, prefix);
}

// Entries whose parse is logged one by one; a playlist of thousands would flood the log.
constexpr size_t LOGGED_ENTRIES = 100;

// Sets a property in a list kept sorted by name, each name once: a later value replaces an
// earlier one.
void SetProperty(std::vector<M3UChannelInfo::Property>& properties, std::string_view name,
                 std::string_view value)
{
  const auto at = std::lower_bound(properties.begin(), properties.end(), name,
                                   [](const auto& property, std::string_view wanted)
                                   { return property.first < wanted; });
  if (at != properties.end() && at->first == name)
    at->second = value;
  else
    properties.emplace(at, name, value);
}

// A time correction moves catch-up times by at most a day either way; a larger one is a mistake
// of the playlist, and would overflow the conversion to seconds.
constexpr float MAX_CATCHUP_CORRECTION_HOURS = 24;

// A decimal number with '.' as separator whatever the process locale; 0 when there is none or
// when it lies beyond the float range.
float DecimalNumber(std::string_view text)
{
  std::istringstream stream{std::string(text)};
  stream.imbue(std::locale::classic());
  float value = 0;
  return (stream >> value) ? value : 0;
}

int CatchupModeOf(std::string_view value)
{
  static const std::pair<std::string_view, CatchupMode> modes[] = {
      {"default", CATCHUP_DEFAULT},
      {"append", CATCHUP_APPEND},
      {"shift", CATCHUP_SHIFT},
      {"flussonic", CATCHUP_FLUSSONIC},
      {"flussonic-hls", CATCHUP_FLUSSONIC},
      {"flussonic-ts", CATCHUP_FLUSSONIC},
      {"fs", CATCHUP_FLUSSONIC},
      {"xc", CATCHUP_XTREAM_CODES},
      {"timeshift", CATCHUP_TIMESHIFT},
      {"vod", CATCHUP_VOD}};
  for (const auto& [text, mode] : modes)
  {
    if (m3u::EqualsFolded(value, text))
      return mode;
  }
  return CATCHUP_DISABLED;
}

} // namespace

// The state of one parse: the open entry and the "#EXTGRP" list in force.
class M3UParser::Pass
{
public:
  explicit Pass(M3UParser& parser)
      : playlist(parser.text), infos(parser.channelInfos), index(parser.channelIndex),
        groups(parser.groups), groupRuns(parser.groupRuns), propertyRuns(parser.propertyRuns),
        allChannelsCatchupMode(parser.settings->GetAllChannelsCatchupMode()),
        defaultCatchupDays(parser.settings->GetCatchupDays())
  {
  }

  void Run()
  {
    const std::string_view text = playlist.View();
    size_t begin = 0;
    while (begin < text.size())
    {
      const char* newline =
          static_cast<const char*>(std::memchr(text.data() + begin, '\n', text.size() - begin));
      const size_t end = newline ? static_cast<size_t>(newline - text.data()) : text.size();
      std::string_view line = text.substr(begin, end - begin);
      if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
      if (!line.empty())
        Line(line);
      begin = end + 1;
    }
    Commit();
    if (committed > LOGGED_ENTRIES)
      Logger::Log(LEVEL_DEBUG, "%s - %zu more entries parsed, not listed one by one", "Parse",
                  committed - LOGGED_ENTRIES);
  }

private:
  void Line(std::string_view line)
  {
    // Most lines are URLs or start "#E" or "#K": the rest of the tests is spared them.
    if (line.front() != '#')
    {
      if (line.front() != '\0')
        UrlLine(line);
      return;
    }
    if (line.size() < 2)
      return;
    if (line[1] == 'K')
    {
      if (open && StartsWith(line, KODIPROP))
        Property(line.substr(KODIPROP.size()), PropertyLine::KODIPROP);
      return;
    }
    if (line[1] != 'E')
      return;
    if (StartsWith(line, EXTINF))
      StartEntry(line);
    else if (open && StartsWith(line, EXTVLCOPT_DASHES))
      Property(m3u::ValueAt(line, EXTVLCOPT_DASHES.size(), false), PropertyLine::EXTVLCOPT_DASHES);
    else if (open && StartsWith(line, EXTVLCOPT))
      Property(m3u::ValueAt(line, EXTVLCOPT.size(), false), PropertyLine::EXTVLCOPT);
    else if (StartsWith(line, EXTGRP))
      GroupLine(m3u::ValueAt(line, EXTGRP.size(), false));
  }

  void StartEntry(std::string_view line)
  {
    Commit();
    open = true;

    std::string_view values[EXTINF_KEY_COUNT];
    m3u::FindAttributes(line, EXTINF_KEYS, values);

    // The library's backward search for one byte goes a byte a step; memrchr a vector a step.
    const auto* comma = static_cast<const char*>(memrchr(line.data(), ',', line.size()));
    std::string_view name;
    if (comma)
      name = m3u::Trim(line.substr(static_cast<size_t>(comma - line.data()) + 1));
    if (name.empty())
      name = values[TVG_NAME];
    // The entry is stored under its name a few lines on: the index's memory loads meanwhile.
    entryName = NameIndex::KeyOf(name);
    index.Prefetch(entryName);
    entry.tvgLogo = values[TVG_LOGO];

    if (!values[GROUP_TITLE].empty())
      SplitGroups(values[GROUP_TITLE], entryGroups);
    else
      entryGroups = extgrpGroups;

    const std::string_view catchup =
        values[CATCHUP].empty() ? values[CATCHUP_TYPE] : values[CATCHUP];
    const std::string_view days = values[CATCHUP_DAYS];
    const std::string_view timeshift = values[TIMESHIFT];
    if (!catchup.empty())
    {
      entry.catchupMode = CatchupModeOf(catchup);
      entry.hasCatchup = entry.catchupMode != CATCHUP_DISABLED;
    }
    else if (!timeshift.empty() && LeadingInteger(timeshift) > 0)
    {
      entry.catchupMode = CATCHUP_SHIFT;
      entry.hasCatchup = true;
    }
    else if (allChannelsCatchupMode > 0)
    {
      entry.catchupMode = allChannelsCatchupMode;
      entry.hasCatchup = true;
    }
    if (!days.empty())
      entry.catchupDays = LeadingInteger(days);
    else if (!timeshift.empty())
      entry.catchupDays = LeadingInteger(timeshift);
    else
      entry.catchupDays = defaultCatchupDays;
    entry.catchupSource = values[CATCHUP_SOURCE];
    if (!values[CATCHUP_CORRECTION].empty())
      entry.catchupCorrection =
          std::clamp(DecimalNumber(values[CATCHUP_CORRECTION]), -MAX_CATCHUP_CORRECTION_HOURS,
                     MAX_CATCHUP_CORRECTION_HOURS);
  }

  void Property(std::string_view text, PropertyLine kind)
  {
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos)
      return;
    std::string_view key = LowerCaseInPlace(m3u::Trim(text.substr(0, equals)));
    const std::string_view value = m3u::Trim(text.substr(equals + 1));

    switch (kind)
    {
    case PropertyLine::EXTVLCOPT:
      if (key == "program" || key == "http-referrer" || key == "http-user-agent")
        SetProperty(kodiProps, key, value);
      return;
    case PropertyLine::EXTVLCOPT_DASHES:
      if (key == "http-reconnect")
        SetProperty(kodiProps, key, value);
      return;
    case PropertyLine::KODIPROP:
      if (key == "inputstreamaddon" || key == "inputstreamclass")
        key = "inputstream";
      if (StartsWith(key, "nivra-"))
        SetProperty(nivraProps, key, value);
      else if (key == "inputstream" || key == "mimetype" || StartsWith(key, "inputstream."))
        SetProperty(kodiProps, key, value);
      return;
    }
  }

  void GroupLine(std::string_view value)
  {
    extgrpGroups.clear();
    SplitGroups(value, extgrpGroups);
    if (open && entryGroups.empty())
      entryGroups = extgrpGroups;
  }

  void UrlLine(std::string_view line)
  {
    if (!open)
      return;
    entry.url = m3u::Trim(line);
    Commit();
  }

  void Commit()
  {
    if (open && !entryName.name.empty())
    {
      entry.groups = groupRuns.Keep(entryGroups);
      entry.kodiProps = propertyRuns.Keep(kodiProps);
      entry.nivraProps = propertyRuns.Keep(nivraProps);
      if (++committed <= LOGGED_ENTRIES)
        Logger::Log(LEVEL_DEBUG,
                    "%s - Parsed '%.*s': groups=%zu kodiProps=%zu nivraProps=%zu catchup=%s url=%s",
                    "Parse", static_cast<int>(entryName.name.size()), entryName.name.data(),
                    entry.groups.size(), entry.kodiProps.size(), entry.nivraProps.size(),
                    entry.hasCatchup ? "yes" : "no", entry.url.empty() ? "no" : "yes");
      const size_t stored = index.FindOrAdd(entryName, infos.size());
      if (stored == NameIndex::NONE)
        infos.push_back(std::move(entry));
      else
        infos[stored] = std::move(entry);
    }
    open = false;
    entryName = {};
    entry = M3UChannelInfo();
    entryGroups.clear();
    kodiProps.clear();
    nivraProps.clear();
  }

  // The playlist's own bytes of a view into it, lower-cased where they are.
  std::string_view LowerCaseInPlace(std::string_view view)
  {
    m3u::FoldInPlace(playlist.Data() + (view.data() - playlist.Data()), view.size());
    return view;
  }

  // Splits at ';' into target (without repeats); new names also join the parser's group list.
  void SplitGroups(std::string_view list, std::vector<std::string_view>& target)
  {
    size_t begin = 0;
    while (begin <= list.size())
    {
      const size_t end = std::min(list.find(';', begin), list.size());
      const std::string_view piece = m3u::Trim(list.substr(begin, end - begin));
      begin = end + 1;
      if (piece.empty())
        continue;
      if (std::find(target.begin(), target.end(), piece) == target.end())
        target.emplace_back(piece);
      groups.Add(piece);
    }
  }

  PlaylistText& playlist;
  std::vector<M3UChannelInfo>& infos;
  NameIndex& index;
  DistinctNames& groups;
  RunStore<std::string_view>& groupRuns;
  RunStore<M3UChannelInfo::Property>& propertyRuns;
  const int allChannelsCatchupMode;
  const int defaultCatchupDays;

  bool open = false;
  NameIndex::Key entryName = {};
  M3UChannelInfo entry;
  // The open entry's lists, kept in the parser's run stores when it is stored.
  std::vector<std::string_view> entryGroups;
  std::vector<M3UChannelInfo::Property> kodiProps;
  std::vector<M3UChannelInfo::Property> nivraProps;
  std::vector<std::string_view> extgrpGroups;
  size_t committed = 0;
};

M3UParser::M3UParser(std::shared_ptr<InstanceSettings>& instanceSettings,
                     const utilities::StopSignal* stopSignal)
    : settings(instanceSettings), stop(stopSignal)
{
}

bool M3UParser::Parse()
{
  channelInfos.clear();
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
  channelIndex.Reserve(text.Size() / 300);
  Pass(*this).Run();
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

const M3UChannelInfo* M3UParser::GetChannelInfo(std::string_view name) const
{
  const size_t found = channelIndex.Find(name);
  return found == NameIndex::NONE ? nullptr : &channelInfos[found];
}

} // namespace orvane
