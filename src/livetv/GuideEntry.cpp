// SPDX-License-Identifier: GPL-2.0-or-later
#include "livetv/GuideEntry.h"

#include "jellyfin/AnswerValues.h"
#include "jellyfin/JellyfinClient.h"
#include "jellyfin/ServerTime.h"

#include <cstring>

namespace orvane::livetv
{

namespace
{

constexpr unsigned int FLAG_PREMIERE = EPG_TAG_FLAG_IS_PREMIERE; // 4

// Looked up without the copy that Json::Value::get makes.
const Json::Value* Member(const Json::Value& object, const char* name)
{
  return object.find(name, name + std::strlen(name));
}

// The member's text when present; absent members leave the target as it is.
void ReadText(const Json::Value& item, const char* name, std::string& target)
{
  if (const Json::Value* member = Member(item, name))
    target = member->asString();
}

} // namespace

bool ReadGuideEntry(const Json::Value& item, const jellyfin::JellyfinClient& client,
                    GuideEntry& entry)
{
  if (!item.isObject())
    return false;
  const Json::Value* id = Member(item, "Id");
  entry.programId = id ? id->asString() : "";
  if (entry.programId.empty())
    return false;
  entry.uid = jellyfin::GenerateUid(entry.programId);
  ReadText(item, "Name", entry.title);
  ReadText(item, "EpisodeTitle", entry.episodeName);
  ReadText(item, "Overview", entry.plot);
  if (const Json::Value* start = Member(item, "StartDate"))
    entry.start = jellyfin::ParseIso8601(start->asString());
  if (const Json::Value* end = Member(item, "EndDate"))
    entry.end = jellyfin::ParseIso8601(end->asString());
  const Json::Value* imageTags = Member(item, "ImageTags");
  if (imageTags && imageTags->isObject())
  {
    if (const Json::Value* primary = Member(*imageTags, "Primary"))
      entry.iconPath = client.BuildImageUrl(entry.programId, primary->asString());
  }
  if (const Json::Value* episode = Member(item, "IndexNumber"))
    entry.episodeNumber = jellyfin::IntegerOrZero(*episode);
  if (const Json::Value* season = Member(item, "ParentIndexNumber"))
    entry.seriesNumber = jellyfin::IntegerOrZero(*season);
  if (const Json::Value* year = Member(item, "ProductionYear"))
    entry.year = jellyfin::IntegerOrZero(*year);
  const Json::Value* genres = Member(item, "Genres");
  if (genres && genres->isArray() && !genres->empty())
  {
    entry.hasGenre = true;
    entry.genre = (*genres)[0].asString();
  }
  // The server has no "new" flag (its guide keeps it only to tell repeats), and sends no outline.
  const Json::Value* isPremiere = Member(item, "IsPremiere");
  entry.flags = isPremiere && isPremiere->asBool() ? FLAG_PREMIERE : 0;
  return true;
}

kodi::addon::PVREPGTag ToEpgTag(const GuideEntry& entry, int channelUid)
{
  kodi::addon::PVREPGTag tag;
  tag.SetUniqueBroadcastId(entry.uid);
  tag.SetUniqueChannelId(static_cast<unsigned int>(channelUid));
  tag.SetTitle(entry.title);
  tag.SetEpisodeName(entry.episodeName);
  tag.SetPlot(entry.plot);
  tag.SetStartTime(entry.start);
  tag.SetEndTime(entry.end);
  tag.SetIconPath(entry.iconPath);
  tag.SetEpisodeNumber(entry.episodeNumber);
  tag.SetSeriesNumber(entry.seriesNumber);
  tag.SetYear(entry.year);
  if (entry.hasGenre)
  {
    // Kodi shows a genre text only when the genre type says the text is to be used.
    tag.SetGenreType(EPG_GENRE_USE_STRING);
    tag.SetGenreDescription(entry.genre);
  }
  tag.SetFlags(entry.flags);
  return tag;
}

} // namespace orvane::livetv
