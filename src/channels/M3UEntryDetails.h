// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "channels/M3UChannelInfo.h"
#include "channels/RunStore.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace orvane::channels
{

// Reads the details of one reference playlist entry from its lines, its "#EXTINF" line up to its
// URL line: the logo and catch-up attributes, the Kodi and "nivra-" properties and the stream
// URL. Property names are lower-cased in the text itself, which the caller lends writable.
class M3UEntryDetails
{
public:
  // allChannelsCatchupMode and defaultCatchupDays are the settings' defaults for entries that
  // name none of their own.
  M3UEntryDetails(int allChannelsCatchupMode = 0, int defaultCatchupDays = 0);

  // Fills every field of info but its groups from the entry's lines; its properties' runs are
  // kept in propertyRuns.
  void Read(char* lines, size_t size, RunStore<M3UChannelInfo::Property>& propertyRuns,
            M3UChannelInfo& info);

private:
  enum class PropertyLine
  {
    KODIPROP,
    EXTVLCOPT,
    EXTVLCOPT_DASHES,
  };

  void Attributes(std::string_view line, M3UChannelInfo& info) const;
  void Property(char* lines, std::string_view text, PropertyLine kind);

  int allChannelsCatchupMode;
  int defaultCatchupDays;
  // The entry's properties while it is read, kept in propertyRuns at its end.
  std::vector<M3UChannelInfo::Property> kodiProps;
  std::vector<M3UChannelInfo::Property> nivraProps;
};

} // namespace orvane::channels
