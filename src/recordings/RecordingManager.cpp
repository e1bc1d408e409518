// SPDX-License-Identifier: GPL-2.0-or-later
// The recording manager itself and its recordings list: loading the server's recordings into
// Kodi records and telling the user when a recording in progress stopped early.
#include "recordings/RecordingManager.h"

#include "jellyfin/AnswerValues.h"
#include "jellyfin/JellyfinClient.h"
#include "jellyfin/ServerTime.h"
#include "livetv/ChannelLoader.h"
#include "playback/PlaybackResolver.h"
#include "recordings/ListItems.h"
#include "settings/InstanceSettings.h"
#include "utilities/Logger.h"
#include "utilities/Toast.h"
#include "utilities/WebUtils.h"

#include <kodi/AddonBase.h>

#include <exception>
#include <stdexcept>
#include <utility>

namespace orvane::recordings
{

using utilities::Logger;
using utilities::Toast;
using utilities::WebUtils;

namespace
{

// Turns the server's recordings answer into a list of entries that is replaced as a whole, and
// serves Kodi's queries from that list. A load fetches the answer without the lock, then takes the
// mutex, builds new collections on the side, swaps them in and compares the recordings that were
// in progress before with those in progress now. What ended in between is logged, and an early
// stop or the end of a recording being watched also gets a toast. Programme and channel come from
// a link, taken from the timer or remembered from earlier loads.
constexpr int STRING_STOPPED_EARLY = 30830;
constexpr int STRING_FINISHED_WHILE_WATCHED = 30841;
// A recording that stops this close to its scheduled end simply ended.
constexpr time_t EARLY_STOP_SECONDS = 121;
// How long a user's delete explains a recording stopping.
constexpr time_t DELETED_BY_USER_SECONDS = 300;

// Whole seconds, the fraction cut off; a value that is missing or not an integer counts as 0.
int SecondsFromTicks(const Json::Value& ticks)
{
  return ticks.isInt64() ? static_cast<int>(ticks.asInt64() / jellyfin::TICKS_PER_SECOND) : 0;
}

std::string Localized(int id)
{
  return kodi::addon::GetLocalizedString(static_cast<uint32_t>(id));
}

} // namespace

// Members are initialised in the order the class declares them, so both stores read
// instanceSettings before it is moved into settings. Declaring settings ahead of them would hand
// them a null pointer and so an empty folder.
RecordingManager::RecordingManager(std::shared_ptr<jellyfin::JellyfinClient> newClient,
                                   std::shared_ptr<livetv::ChannelLoader> loader,
                                   std::shared_ptr<playback::PlaybackResolver> playbackResolver,
                                   std::shared_ptr<settings::InstanceSettings> instanceSettings,
                                   std::shared_ptr<const utilities::Clock> instanceClock)
    : recordingLinks(instanceSettings ? instanceSettings->GetUserPath() : ""),
      manualWindows(instanceSettings ? instanceSettings->GetUserPath() : ""),
      channelLoader(std::move(loader)), playback(std::move(playbackResolver)),
      settings(std::move(instanceSettings)), clock(std::move(instanceClock))
{
  client.SetClient(std::move(newClient));
}

RecordingManager::~RecordingManager()
{
  CloseRecordedStream();
}

// An empty indentation makes the writer put everything on one line.
std::string RecordingManager::WriteCompact(const Json::Value& body)
{
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, body);
}

void RecordingManager::SetClient(std::shared_ptr<jellyfin::JellyfinClient> newClient)
{
  client.SetClient(std::move(newClient));
}

// Turns an exception from the load, such as an item without an id or with invalid JSON, into an
// error code. Those are thrown before the swaps, so the old list is still in place.
PVR_ERROR RecordingManager::LoadRecordings()
{
  try
  {
    return LoadRecordingsInternal();
  }
  catch (const std::exception& e)
  {
    Logger::Log(utilities::LEVEL_ERROR, "%s - Exception parsing recording data: %s", __func__,
                e.what());
    return PVR_ERROR_SERVER_ERROR;
  }
}

PVR_ERROR RecordingManager::LoadRecordingsInternal()
{
  // The local shared pointer keeps this client alive for the whole load, even when SetClient()
  // installs another one meanwhile.
  const std::shared_ptr<jellyfin::JellyfinClient> current = client.Get();
  if (!current)
    return PVR_ERROR_SERVER_ERROR;
  const jellyfin::Response response = current->Send(jellyfin::Request::Get(
      "/LiveTv/Recordings?UserId=" + WebUtils::UrlEncode(current->GetUserId()) +
          "&EnableImages=true&Fields=Overview,Genres,DateCreated&Limit=" +
          std::to_string(RECORDINGS_LIMIT),
      jellyfin::Expect::ITEMS));

  // Taken only once the answer is in, so that a slow server does not block the threads that read
  // the list.
  sync::MutexLock lock(mutex);
  if (!response.Succeeded())
  {
    Logger::Log(response.LevelForCaller(), "%s - Failed to load recordings, keeping previous data",
                __func__);
    return PVR_ERROR_SERVER_ERROR;
  }

  // The whole answer is read before the list is replaced: one that cannot be read keeps it.
  std::vector<RecordingEntry> loaded;
  std::set<std::string> loadedInProgressIds;
  std::map<std::string, InProgressRecording> loadedInProgress;
  // A reference into the store's own map: it has to be used up before Replace() below swaps the
  // content.
  const RecordingLinks::Map& remembered = recordingLinks.For(current->GetUserId());
  RecordingLinks::Map loadedLinks;
  std::set<std::string> loadedTimerIds;
  // The first occurrence of an id wins.
  std::set<std::string> seen;
  const size_t leftOut = KeepItems(
      *response.items, RECORDINGS_LIMIT,
      [&](const Json::Value& item) REQUIRES(mutex)
      {
        const std::string id = RequireId(item);
        // Turning a duplicate down also keeps it from counting towards the limit.
        if (!seen.insert(id).second)
          return false;
        const std::string status = jellyfin::TextMember(item, "Status");
        const std::string name = jellyfin::TextMember(item, "Name");
        const bool inProgress = status == "InProgress";
        const RecordingLink link = LinkOf(item, id, remembered);
        // The new map starts empty, so a recording that is no longer listed loses its link, while
        // a finished one that is still listed carries it into the next load.
        if (!link.Empty())
          loadedLinks[id] = link;
        loaded.push_back(BuildRecording(item, *current, inProgress, link));
        // A list of thousands would flood the log.
        if (loaded.size() <= LOGGED_ITEMS)
          Logger::Log(utilities::LEVEL_DEBUG,
                      "%s - Recording '%s': status=%s, id=%s, channelUid=%d, linked programme=%s, "
                      "linked channel=%s",
                      "LoadRecordingsInternal", name.c_str(),
                      status.empty() ? "(none)" : status.c_str(), id.c_str(),
                      loaded.back().channelUid,
                      link.programId.empty() ? "(none)" : link.programId.c_str(),
                      link.channelId.empty() ? "(none)" : link.channelId.c_str());
        if (!inProgress)
          return true;
        loadedInProgressIds.insert(id);
        const std::string timerId = jellyfin::TextMember(item, "TimerId");
        if (!timerId.empty())
          loadedTimerIds.insert(timerId);
        // Only a recording with both dates is watched for an early stop, since that check needs
        // the scheduled end. One without them still counts as in progress.
        if (item.isMember("StartDate") && item.isMember("EndDate"))
          loadedInProgress[id] = {name, timerId,
                                  jellyfin::ParseIso8601(item["EndDate"].asString())};
        return true;
      });
  if (leftOut > 0)
    Logger::Log(utilities::LEVEL_WARNING, "%s - %zu recordings more than the %zu kept left out",
                __func__, leftOut, RECORDINGS_LIMIT);
  Logger::Log(utilities::LEVEL_INFO,
              "%s - Found %d recordings from /LiveTv/Recordings (%d in-progress)", __func__,
              static_cast<int>(loaded.size()), static_cast<int>(loadedInProgressIds.size()));

  // The old map is kept aside because the report further down needs both the previous state and
  // the new one.
  const std::map<std::string, InProgressRecording> previousInProgress =
      std::exchange(inProgressRecordings, std::move(loadedInProgress));
  recordings.swap(loaded);
  inProgressIds.swap(loadedInProgressIds);
  recordingLinks.Replace(current->GetUserId(), std::move(loadedLinks));
  recordingTimerIds.swap(loadedTimerIds);

  const time_t now = clock->NowSeconds();
  // Old marks go before the report uses them: a mark 300 seconds old still explains a stop, one of
  // 301 does not.
  for (auto entry = deletedByUser.begin(); entry != deletedByUser.end();)
    entry = now - entry->second > DELETED_BY_USER_SECONDS ? deletedByUser.erase(entry)
                                                          : std::next(entry);
  // Must follow the swap of inProgressIds. Against the old ids, every earlier recording would
  // still seem to be running.
  ReportStoppedRecordings(previousInProgress);

  Logger::Log(utilities::LEVEL_INFO, "%s - Loaded %d recordings (%d in-progress)", __func__,
              static_cast<int>(recordings.size()), static_cast<int>(inProgressIds.size()));
  return PVR_ERROR_NO_ERROR;
}

std::string RecordingManager::RequireId(const Json::Value& item)
{
  std::string id = jellyfin::TextMember(item, "Id");
  if (id.empty())
    throw std::runtime_error("a list item without an id");
  return id;
}

// Expects an item that RequireId() accepted. Members that are absent mostly leave the entry's
// defaults. A text member that is an object or array makes asString() throw, which fails the whole
// load.
RecordingEntry RecordingManager::BuildRecording(const Json::Value& item,
                                                const jellyfin::JellyfinClient& current,
                                                bool inProgress, const RecordingLink& link) const
{
  RecordingEntry recording;
  const std::string id = item["Id"].asString();
  const std::string name = item.get("Name", "").asString();
  recording.id = id;
  recording.title = name;
  if (inProgress)
    recording.flags = PVR_RECORDING_FLAG_IS_LIVE;

  // FindRecordingForEpgTag() compares guide entries with this uid, so a recording without a linked
  // programme gets none here.
  if (!link.programId.empty())
  {
    recording.epgEventId = jellyfin::GenerateUid(link.programId);
  }
  if (item.isMember("EpisodeTitle"))
    recording.episodeName = item["EpisodeTitle"].asString();
  if (item.isMember("Overview"))
    recording.plot = item["Overview"].asString();
  // Only a recording in progress names its channel; the link keeps the name for it after.
  const std::string channelName = item.get("ChannelName", link.channelName).asString();
  recording.channelName = channelName;
  const int channelUid = ChannelUidOf(item, link);
  if (channelUid != 0)
    recording.channelUid = channelUid;

  // The start of the recording is preferred, the creation date is the fallback, and without either
  // the time and first-aired date stay unset.
  const char* const dateMember = item.isMember("StartDate")     ? "StartDate"
                                 : item.isMember("DateCreated") ? "DateCreated"
                                                                : nullptr;
  if (dateMember)
  {
    const std::string date = item[dateMember].asString();
    recording.recordingTime = jellyfin::ParseIso8601(date);
    // Cuts the day from the text as the server wrote it: "2024-05-01T20:00:00Z" gives
    // "2024-05-01", with no time zone conversion.
    if (date.size() >= 10)
      recording.firstAired = date.substr(0, 10);
  }
  // With both dates the length is their difference, so 20:00 to 21:30 gives 5400 seconds. The run
  // time is consulted only when one of them is missing.
  if (item.isMember("StartDate") && item.isMember("EndDate"))
    recording.duration = static_cast<int>(jellyfin::ParseIso8601(item["EndDate"].asString()) -
                                          jellyfin::ParseIso8601(item["StartDate"].asString()));
  else if (item.isMember("RunTimeTicks"))
    recording.duration = SecondsFromTicks(item["RunTimeTicks"]);

  // The item is const, so a missing member reads as null instead of being inserted, and the
  // isObject() test covers that case.
  const Json::Value& imageTags = item["ImageTags"];
  if (imageTags.isObject() && imageTags.isMember("Primary"))
    recording.iconPath = current.BuildImageUrl(id, imageTags["Primary"].asString());
  if (item.isMember("IndexNumber"))
    recording.episodeNumber = jellyfin::IntegerOrZero(item["IndexNumber"]);
  if (item.isMember("ParentIndexNumber"))
    recording.seriesNumber = jellyfin::IntegerOrZero(item["ParentIndexNumber"]);
  if (item.isMember("ProductionYear"))
    recording.year = jellyfin::IntegerOrZero(item["ProductionYear"]);
  const Json::Value& genres = item["Genres"];
  if (genres.isArray() && !genres.empty())
    recording.genre = genres[0].asString();

  const Json::Value& userData = item["UserData"];
  if (item.isMember("UserData"))
  {
    // The server's flag only says whether it was played, so the count is 1 or 0.
    recording.playCount = userData.get("Played", false).asBool() ? 1 : 0;
    if (userData.isMember("PlaybackPositionTicks"))
      recording.lastPlayedPosition = SecondsFromTicks(userData["PlaybackPositionTicks"]);
  }
  // Kodi groups the episodes of a series in one folder.
  recording.directory = item.get("SeriesName", "").asString();
  return recording;
}

// A listed timer wins over the remembered link, so a change to the timer shows up at the next
// load. The remembered link serves once the timer is gone. When neither is known the result is
// empty and the caller stores nothing; the warning appears only if the item did name a timer.
RecordingLink RecordingManager::LinkOf(const Json::Value& item, const std::string& id,
                                       const RecordingLinks::Map& remembered) const
{
  const std::string timerId = jellyfin::TextMember(item, "TimerId");
  const auto timer = timerLinks.find(timerId);
  if (!timerId.empty() && timer != timerLinks.end())
    return timer->second;
  const auto link = remembered.find(id);
  if (link != remembered.end())
    return link->second;
  if (!timerId.empty())
    Logger::Log(utilities::LEVEL_WARNING, "%s - Recording %s: its timer %s is not listed",
                "LoadRecordingsInternal", id.c_str(), timerId.c_str());
  return {};
}

// Tries the item's own channel id first and the link's second, with 0 standing for not found. An
// id that is the literal text "null" counts as absent.
int RecordingManager::ChannelUidOf(const Json::Value& item, const RecordingLink& link) const
{
  const std::string channelId = item.get("ChannelId", "").asString();
  int channelUid = 0;
  if (!channelId.empty() && channelId != "null" && channelLoader)
    channelUid = channelLoader->GetChannelUid(channelId);
  if (channelUid == 0 && !link.channelId.empty() && channelLoader)
    channelUid = channelLoader->ChannelUidFor(link.channelId);
  return channelUid;
}

// Looks at each recording that was in progress at the previous load and is not now, whether it
// finished or left the list. The checks run in order: a user's delete silences the rest, an early
// stop is warned about, and only a regular end is compared with what is playing.
void RecordingManager::ReportStoppedRecordings(
    const std::map<std::string, InProgressRecording>& previous)
{
  std::string playingItemId;
  bool playingItemRead = false;
  for (const auto& [id, recording] : previous)
  {
    if (inProgressIds.count(id) > 0)
      continue;
    const char* const name = recording.name.c_str();
    // A mark on either id counts, since the user may have deleted the timer and not the recording.
    // An empty timerId matches nothing because MarkDeletedByUser() refuses empty keys.
    if (deletedByUser.count(id) > 0 || deletedByUser.count(recording.timerId) > 0)
    {
      Logger::Log(utilities::LEVEL_INFO,
                  "%s - Recording '%s' stopped on user request, not "
                  "reporting",
                  "LoadRecordingsInternal", name);
      continue;
    }
    const time_t left = recording.end - clock->NowSeconds();
    // With 600 seconds left the user is told and the log says 10 min; with 120 left it passes as a
    // normal end.
    if (left >= EARLY_STOP_SECONDS)
    {
      Logger::Log(utilities::LEVEL_WARNING,
                  "%s - Recording '%s' stopped %ld min before its "
                  "scheduled end",
                  "LoadRecordingsInternal", name, static_cast<long>(left / 60));
      Toast::Warning(Localized(STRING_STOPPED_EARLY) + ": " + recording.name);
      continue;
    }
    // The session file is read only when a recording ended.
    if (!playingItemRead && playback)
      playingItemId = playback->GetPlayingItemId();
    // Set even when no id was found, so several recordings ending in one load share a single
    // lookup.
    playingItemRead = true;
    if (!playingItemId.empty() && playingItemId == id)
    {
      Logger::Log(utilities::LEVEL_INFO, "%s - Recording '%s' finished while being watched",
                  "LoadRecordingsInternal", name);
      Toast::Info(Localized(STRING_FINISHED_WHILE_WATCHED) + ": " + recording.name);
    }
  }
}

int RecordingManager::GetRecordingsAmount()
{
  sync::MutexLock lock(mutex);
  return static_cast<int>(recordings.size());
}

PVR_ERROR RecordingManager::GetRecordings(kodi::addon::PVRRecordingsResultSet& results)
{
  sync::MutexLock lock(mutex);
  // One Kodi record at a time.
  for (const RecordingEntry& recording : recordings)
    results.Add(recording.ToKodi());
  Logger::Log(utilities::LEVEL_DEBUG, "%s - %d recordings", __func__,
              static_cast<int>(recordings.size()));
  return PVR_ERROR_NO_ERROR;
}

// Marking the same key again restarts its period.
void RecordingManager::MarkDeletedByUser(const std::string& key)
{
  // An empty key would match every recording that has no timer id and silence its early-stop
  // warning.
  if (key.empty())
    return;
  sync::MutexLock lock(mutex);
  deletedByUser[key] = clock->NowSeconds();
}

bool RecordingManager::HasRecordingForEpgTag(unsigned int epgUid, int channelUid)
{
  sync::MutexLock lock(mutex);
  return FindRecordingForEpgTag(epgUid, channelUid) != nullptr;
}

// Copies the id while the lock is held, because the entry found lives in a vector that the next
// load replaces.
std::string RecordingManager::GetRecordingIdForEpgTag(unsigned int epgUid, int channelUid)
{
  sync::MutexLock lock(mutex);
  const RecordingEntry* recording = FindRecordingForEpgTag(epgUid, channelUid);
  return recording ? recording->id : "";
}

// Both uids must match, so the same programme uid on another channel is no hit. The pointer is
// valid only while the caller holds the mutex.
const RecordingEntry* RecordingManager::FindRecordingForEpgTag(unsigned int epgUid,
                                                               int channelUid) const
{
  for (const RecordingEntry& recording : recordings)
    if (recording.epgEventId == epgUid && recording.channelUid == channelUid)
      return &recording;
  return nullptr;
}

} // namespace orvane::recordings
