// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "channels/M3UChannelInfo.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvane
{
class InstanceSettings;

// The reference playlist: an M3U file in the IPTV dialect whose entries are matched to the
// server's channels by name. Parse reads it into one record per distinct (case-insensitive)
// display name plus the list of group names; it decides nothing about channels. A parser lives
// for one channel load.
class M3UParser
{
public:
  explicit M3UParser(std::shared_ptr<InstanceSettings>& settings);

  // Reads the playlist at the settings' reference playlist location from scratch; true when at
  // least one entry was stored. Malformed lines never abort the parse.
  bool Parse();
  // The entry with that display name in any letter case, or null. The pointer stays valid until
  // the parser is destroyed or parses again.
  const M3UChannelInfo* GetChannelInfo(const std::string& name) const;
  // The distinct group names in order of first appearance anywhere in the playlist.
  const std::vector<std::string>& GetGroups() const { return groups; }

private:
  class Pass;

  std::map<std::string, M3UChannelInfo> channelInfos; // by lower-cased display name
  std::vector<std::string> groups;
  std::shared_ptr<InstanceSettings> settings;
};

} // namespace orvane
