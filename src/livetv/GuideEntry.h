// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <json/json.h>
#include <kodi/addon-instance/pvr/EPG.h>

#include <ctime>
#include <string>

namespace orvane::jellyfin
{
class JellyfinClient;
} // namespace orvane::jellyfin

namespace orvane::livetv
{

// One programme of the server's guide, read from its answer and kept until Kodi asks for its
// channel; it becomes Kodi's guide entry as it is.
struct GuideEntry
{
  std::string programId;
  unsigned int uid = 0; // the broadcast uid, the hash of programId
  std::string title;
  std::string episodeName;
  std::string plot;
  std::string iconPath;
  std::string genre;
  bool hasGenre = false; // the first genre may be an empty text, which Kodi still gets
  time_t start = 0;
  time_t end = 0;
  int episodeNumber = EPG_TAG_INVALID_SERIES_EPISODE;
  int seriesNumber = EPG_TAG_INVALID_SERIES_EPISODE;
  int year = 0;
  unsigned int flags = 0;
};

// Reads one programme of a "/LiveTv/Programs" answer; false for one without an id, which could
// be neither played nor recorded, and for one that is no object. Throws Json::Exception for members
// of a type it cannot read.
bool ReadGuideEntry(const Json::Value& item, const jellyfin::JellyfinClient& client,
                    GuideEntry& entry);

// The guide entry Kodi receives for a programme of the channel.
kodi::addon::PVREPGTag ToEpgTag(const GuideEntry& entry, int channelUid);

} // namespace orvane::livetv
