// SPDX-License-Identifier: GPL-2.0-or-later
#include "M3UEntryDetails.h"

#include "M3UText.h"
#include "data/CatchupMode.h"
#include "utilities/Numbers.h"

#include <algorithm>
#include <iterator>
#include <locale>
#include <sstream>

namespace orvane::channels
{

using utilities::LeadingInteger;

namespace
{

// The "#EXTINF" attributes of an entry's details, in the order of DetailKey.
constexpr std::string_view DETAIL_KEY_LIST[] = {
    "tvg-logo=",       "catchup=",   "catchup-type=",      "catchup-days=",
    "catchup-source=", "timeshift=", "catchup-correction="};
constexpr AttributeKeys DETAIL_KEYS(DETAIL_KEY_LIST);
// Each value is the index of its key in DETAIL_KEY_LIST and of the found text in the values array
// of Attributes, so the two lists have to be reordered together.
enum DetailKey
{
  TVG_LOGO,
  CATCHUP,
  CATCHUP_TYPE,
  CATCHUP_DAYS,
  CATCHUP_SOURCE,
  TIMESHIFT,
  CATCHUP_CORRECTION,
  DETAIL_KEY_COUNT
};
// Catches a key added to only one of the two lists, but not a difference in their order.
static_assert(std::size(DETAIL_KEY_LIST) == DETAIL_KEY_COUNT);

// A time correction moves catch-up times by at most a day either way; a larger one is a mistake
// of the playlist, and would overflow the conversion to seconds.
constexpr float MAX_CATCHUP_CORRECTION_HOURS = 24;

// A decimal number with '.' as separator whatever the process locale; 0 when there is none or
// when it lies beyond the float range.
float DecimalNumber(std::string_view text)
{
  // The text is copied because a stream needs a string of its own. Reading stops after the number,
  // so "1.5 h" gives 1.5.
  std::istringstream stream{std::string(text)};
  stream.imbue(std::locale::classic());
  float value = 0;
  // The stream's state decides, not the value: on overflow the stream stores the largest float and
  // fails, and that must become 0.
  return (stream >> value) ? value : 0;
}

int CatchupModeOf(std::string_view value)
{
  static const std::pair<std::string_view, data::CatchupMode> modes[] = {
      {"default", data::CATCHUP_DEFAULT},
      {"append", data::CATCHUP_APPEND},
      {"shift", data::CATCHUP_SHIFT},
      {"flussonic", data::CATCHUP_FLUSSONIC},
      {"flussonic-hls", data::CATCHUP_FLUSSONIC},
      {"flussonic-ts", data::CATCHUP_FLUSSONIC},
      {"fs", data::CATCHUP_FLUSSONIC},
      {"xc", data::CATCHUP_XTREAM_CODES},
      {"timeshift", data::CATCHUP_TIMESHIFT},
      {"vod", data::CATCHUP_VOD}};
  for (const auto& [text, mode] : modes)
  {
    if (EqualsFolded(value, text))
      return mode;
  }
  return data::CATCHUP_DISABLED;
}

// Sorts properties by name, each name once with its last value: an entry may have any number of
// property lines, which a list kept sorted as each one comes would shift about again and again.
void SortKeepingLastValues(std::vector<M3UChannelInfo::Property>& properties)
{
  // The sort has to be stable: equal names stay in line order, so the last of them is the last in
  // the playlist. For a=1, b=2, a=3 it gives a=1, a=3, b=2, and the loop below leaves a=3, b=2.
  std::stable_sort(properties.begin(), properties.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // One past the last property kept. It never runs ahead of the reading position, so no unread
  // property is overwritten.
  auto kept = properties.begin();
  for (auto property = properties.begin(); property != properties.end(); ++property)
  {
    if (kept != properties.begin() && std::prev(kept)->first == property->first)
      std::prev(kept)->second = property->second;
    else
      *kept++ = *property;
  }
  properties.erase(kept, properties.end());
}

} // namespace

M3UEntryDetails::M3UEntryDetails(int allChannelsCatchupMode, int defaultCatchupDays)
    : allChannelsCatchupMode(allChannelsCatchupMode), defaultCatchupDays(defaultCatchupDays)
{
}

// Walks the lines once, sending attributes straight into info and collecting properties in the two
// member lists until the entry ends. The mode, the correction and the URL are written only when a
// line or default supplies them, so info should arrive freshly constructed. The views stored in it
// point into lines, which must outlive it.
void M3UEntryDetails::Read(char* lines, size_t size,
                           RunStore<M3UChannelInfo::Property>& propertyRuns, M3UChannelInfo& info)
{
  // The lists are members, so they still hold the previous entry's properties here.
  kodiProps.clear();
  nivraProps.clear();
  ForEachLine({lines, size},
              [&](std::string_view line)
              {
                switch (KindOf(line))
                {
                case LineKind::EXTINF:
                  Attributes(line, info);
                  return;
                case LineKind::KODIPROP:
                  Property(lines, line.substr(KODIPROP.size()), PropertyLine::KODIPROP);
                  return;
                case LineKind::EXTVLCOPT_DASHES:
                  Property(lines, ValueAt(line, EXTVLCOPT_DASHES.size(), false),
                           PropertyLine::EXTVLCOPT_DASHES);
                  return;
                case LineKind::EXTVLCOPT:
                  Property(lines, ValueAt(line, EXTVLCOPT.size(), false), PropertyLine::EXTVLCOPT);
                  return;
                case LineKind::URL:
                  // When an entry has several URL lines, the last one stays.
                  info.url = Trim(line);
                  return;
                case LineKind::EXTGRP:
                case LineKind::OTHER:
                  return;
                }
              });
  // Sorting waits for the last line, since only then is each name's final value known, and it must
  // precede Keep so that the stored runs are sorted and free of duplicates.
  SortKeepingLastValues(kodiProps);
  SortKeepingLastValues(nivraProps);
  info.kodiProps = propertyRuns.Keep(kodiProps);
  info.nivraProps = propertyRuns.Keep(nivraProps);
}

void M3UEntryDetails::Attributes(std::string_view line, M3UChannelInfo& info) const
{
  // An attribute that is absent and one that is empty both leave an empty view, and are treated
  // alike below.
  std::string_view values[DETAIL_KEY_COUNT];
  FindAttributes(line, DETAIL_KEYS, values);
  info.tvgLogo = values[TVG_LOGO];

  const std::string_view catchup = values[CATCHUP].empty() ? values[CATCHUP_TYPE] : values[CATCHUP];
  const std::string_view days = values[CATCHUP_DAYS];
  const std::string_view timeshift = values[TIMESHIFT];
  // The first source present decides the mode: "catchup=", then "catchup-type=", a positive
  // "timeshift=", and last the setting. An unknown catch-up name still counts as present, so it
  // disables catch-up for the entry and does not fall back to the setting.
  if (!catchup.empty())
  {
    info.catchupMode = CatchupModeOf(catchup);
    info.hasCatchup = info.catchupMode != data::CATCHUP_DISABLED;
  }
  else if (!timeshift.empty() && LeadingInteger(timeshift) > 0)
  {
    info.catchupMode = data::CATCHUP_SHIFT;
    info.hasCatchup = true;
  }
  else if (allChannelsCatchupMode > 0)
  {
    info.catchupMode = allChannelsCatchupMode;
    info.hasCatchup = true;
  }
  // The days are chosen apart from the mode: timeshift="7" alone gives shift mode and 7 days,
  // while timeshift="0" leaves the mode to the setting yet still gives 0 days, not the default.
  if (!days.empty())
    info.catchupDays = LeadingInteger(days);
  else if (!timeshift.empty())
    info.catchupDays = LeadingInteger(timeshift);
  else
    info.catchupDays = defaultCatchupDays;
  info.catchupSource = values[CATCHUP_SOURCE];
  // The number is clamped to the allowed range, so "30" becomes 24 and "-1.5" stays.
  if (!values[CATCHUP_CORRECTION].empty())
    info.catchupCorrection =
        std::clamp(DecimalNumber(values[CATCHUP_CORRECTION]), -MAX_CATCHUP_CORRECTION_HOURS,
                   MAX_CATCHUP_CORRECTION_HOURS);
}

void M3UEntryDetails::Property(char* lines, std::string_view text, PropertyLine kind)
{
  // Only the first '=' separates, so "a=b=c" has the name "a" and the value "b=c". A line without
  // one is ignored.
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos)
    return;
  // The text must lie within lines: the offset from lines yields a writable pointer to the same
  // bytes. The key is a view of them, so it reads lower-cased afterwards, as the comparisons below
  // need.
  std::string_view key = Trim(text.substr(0, equals));
  // The name lower-cased where it stands in the lent text.
  FoldInPlace(lines + (key.data() - lines), key.size());
  const std::string_view value = Trim(text.substr(equals + 1));

  switch (kind)
  {
  // Each kind of line accepts its own few names, and others are dropped.
  case PropertyLine::EXTVLCOPT:
    if (key == "program" || key == "http-referrer" || key == "http-user-agent")
      kodiProps.emplace_back(key, value);
    return;
  case PropertyLine::EXTVLCOPT_DASHES:
    if (key == "http-reconnect")
      kodiProps.emplace_back(key, value);
    return;
  case PropertyLine::KODIPROP:
    // Both names become "inputstream" before storing, so that sorting sees all three spellings as
    // one property and the last line wins. The key then views a literal and no longer the playlist
    // text.
    if (key == "inputstreamaddon" || key == "inputstreamclass")
      key = "inputstream";
    // The stored name keeps its "nivra-" prefix.
    if (HoldsAt(key, 0, "nivra-"))
      nivraProps.emplace_back(key, value);
    else if (key == "inputstream" || key == "mimetype" || HoldsAt(key, 0, "inputstream."))
      kodiProps.emplace_back(key, value);
    return;
  }
}

} // namespace orvane::channels
