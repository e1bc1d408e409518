// SPDX-License-Identifier: GPL-2.0-or-later
// The programme guide of JellyfinChannelLoader: one request per channel and window, and the map
// from guide entries back to the server's programmes.
#include "livetv/JellyfinChannelLoader.h"

#include "data/Uid.h"
#include "jellyfin/AnswerValues.h"
#include "jellyfin/JellyfinClient.h"
#include "jellyfin/ServerTime.h"
#include "utilities/Logger.h"
#include "utilities/WebUtils.h"

#include <cstdio>
#include <exception>

namespace orvane::jellyfin
{

using utilities::Logger;
using utilities::WebUtils;

namespace
{

// Answers one guide request from Kodi with one GET to the server and turns each programme of the
// answer into an EPG tag. LoadEpg is the outer shell that keeps exceptions in, and LoadEpgInternal
// does the work. The channel uid must already be known to GetJellyfinId, or nothing is asked.
// While tags are handed over, RememberProgramId notes which programme id each broadcast uid came
// from, and GetJellyfinProgramId reads that shared map back later, both under the mutex.
constexpr unsigned int FLAG_PREMIERE = EPG_TAG_FLAG_IS_PREMIERE; // 4

} // namespace

// JsonCpp throws when a member has a type that cannot be converted, for example an object where a
// text is read. That ends here as a server error, and tags added to the results before the throw
// are not taken back.
PVR_ERROR JellyfinChannelLoader::LoadEpg(int channelUid, time_t start, time_t end,
                                         kodi::addon::PVREPGTagsResultSet& results)
{
  try
  {
    return LoadEpgInternal(channelUid, start, end, results);
  }
  catch (const std::exception& e)
  {
    Logger::Log(utilities::LEVEL_ERROR, "%s - Exception parsing EPG data: %s", __func__, e.what());
    return PVR_ERROR_SERVER_ERROR;
  }
}

// An unknown channel gives PVR_ERROR_INVALID_PARAMETERS and a missing client
// PVR_ERROR_SERVER_ERROR, but an answer without an "Items" array counts as success with no
// entries.
PVR_ERROR JellyfinChannelLoader::LoadEpgInternal(int channelUid, time_t start, time_t end,
                                                 kodi::addon::PVREPGTagsResultSet& results)
{
  const std::string channelId = GetJellyfinId(channelUid);
  if (channelId.empty())
  {
    Logger::Log(utilities::LEVEL_ERROR, "%s - No Jellyfin ID for channel UID %d", __func__,
                channelUid);
    return PVR_ERROR_INVALID_PARAMETERS;
  }
  // This own reference keeps the client alive until the load ends, even if SetClient puts another
  // in its place meanwhile.
  const std::shared_ptr<JellyfinClient> current = client.Get();
  if (!current)
    return PVR_ERROR_SERVER_ERROR;

  // The server sends genres only when asked for them.
  const Json::Value answer = current->SendGet(
      "/LiveTv/Programs?ChannelIds=" + WebUtils::UrlEncode(channelId) +
      "&UserId=" + WebUtils::UrlEncode(current->GetUserId()) +
      "&MinStartDate=" + WebUtils::UrlEncode(FormatIso8601(start)) +
      "&MaxStartDate=" + WebUtils::UrlEncode(FormatIso8601(end)) +
      "&Fields=Overview,ChannelInfo,Genres&EnableImages=true&SortBy=StartDate&Limit=500");
  // The object test must come first, since JsonCpp throws on looking up a member by name in an
  // array or a text.
  if (!answer.isObject() || !answer["Items"].isArray())
  {
    Logger::Log(JellyfinClient::LevelForUnusable(answer), "%s - No EPG data for channel %d",
                __func__, channelUid);
    return PVR_ERROR_NO_ERROR;
  }

  const Json::Value& items = answer["Items"];
  const int itemCount = static_cast<int>(items.size());
  // Without a count the default of 0 keeps the warning quiet. A count of 620 with 500 items logs
  // that the window was cut.
  const int totalCount = answer.get("TotalRecordCount", 0).asInt();
  if (totalCount > itemCount)
    Logger::Log(utilities::LEVEL_WARNING,
                "%s - EPG window truncated by the request limit for channel %d: server has %d "
                "programmes, fetched %d",
                __func__, channelUid, totalCount, itemCount);

  for (const Json::Value& item : items)
  {
    const std::string id = item.get("Id", "").asString();
    // Without its id an entry could be neither played nor recorded, and id-less entries would
    // all share one broadcast id.
    if (id.empty())
      continue;
    kodi::addon::PVREPGTag tag;
    // Made from the programme id alone, so loading the same programme again gives it the same uid.
    const unsigned int uid = GenerateUid(id);
    RememberProgramId(uid, id);

    tag.SetUniqueBroadcastId(uid);
    tag.SetUniqueChannelId(static_cast<unsigned int>(channelUid));
    tag.SetTitle(item.get("Name", "").asString());
    // Members the server left out are not set at all, so the tag keeps Kodi's own defaults for
    // them.
    if (item.isMember("EpisodeTitle"))
      tag.SetEpisodeName(item["EpisodeTitle"].asString());
    if (item.isMember("Overview"))
      tag.SetPlot(item["Overview"].asString());
    if (item.isMember("StartDate"))
      tag.SetStartTime(ParseIso8601(item["StartDate"].asString()));
    if (item.isMember("EndDate"))
      tag.SetEndTime(ParseIso8601(item["EndDate"].asString()));
    const Json::Value& imageTags = item["ImageTags"];
    if (imageTags.isObject() && imageTags.isMember("Primary"))
      tag.SetIconPath(current->BuildImageUrl(id, imageTags["Primary"].asString()));
    if (item.isMember("IndexNumber"))
      tag.SetEpisodeNumber(IntegerOrZero(item["IndexNumber"]));
    if (item.isMember("ParentIndexNumber"))
      tag.SetSeriesNumber(IntegerOrZero(item["ParentIndexNumber"]));
    if (item.isMember("ProductionYear"))
      tag.SetYear(IntegerOrZero(item["ProductionYear"]));
    const Json::Value& genres = item["Genres"];
    if (genres.isArray() && !genres.empty())
    {
      // Kodi shows a genre text only when the genre type says the text is to be used.
      tag.SetGenreType(EPG_GENRE_USE_STRING);
      tag.SetGenreDescription(genres[0].asString());
    }
    // The server has no "new" flag (its guide keeps it only to tell repeats); the outline stays
    // empty, as the server sends none.
    tag.SetFlags(item.get("IsPremiere", false).asBool() ? FLAG_PREMIERE : 0u);
    results.Add(tag);
  }

  Logger::Log(utilities::LEVEL_DEBUG, "%s - Loaded %d EPG entries for channel %d", __func__,
              itemCount, channelUid);
  return PVR_ERROR_NO_ERROR;
}

// One map serves all channels, and a uid seen again takes the newer id. The size is tested before
// the insert, so the map never grows past its cap; with a cap of 3 and three uids held, the next
// call empties it and leaves one entry.
void JellyfinChannelLoader::RememberProgramId(unsigned int uid, const std::string& id)
{
  std::lock_guard<std::mutex> lock(mutex);
  if (programIdsByEpgUid.size() >= programIdMapCap)
  {
    Logger::Log(utilities::LEVEL_INFO, "%s - EPG UID map reached %zu entries, clearing", __func__,
                programIdsByEpgUid.size());
    // Uids dropped here resolve to "" until their guide is loaded again.
    programIdsByEpgUid.clear();
  }
  programIdsByEpgUid[uid] = id;
}

// Returns a copy made under the lock, so a later clear cannot touch the caller's text.
std::string JellyfinChannelLoader::GetJellyfinProgramId(unsigned int uid) const
{
  std::lock_guard<std::mutex> lock(mutex);
  const auto it = programIdsByEpgUid.find(uid);
  return it == programIdsByEpgUid.end() ? "" : it->second;
}

} // namespace orvane::jellyfin
