// SPDX-License-Identifier: GPL-2.0-or-later
// Changes Kodi makes to a recording on the server: deleting it, marking it watched or unwatched
// and storing its resume position.
#include "recordings/RecordingManager.h"

#include "jellyfin/JellyfinClient.h"
#include "jellyfin/ServerTime.h"
#include "utilities/Logger.h"
#include "utilities/Toast.h"
#include "utilities/WebUtils.h"

#include <algorithm>

namespace orvane::recordings
{

using utilities::Logger;
using utilities::Toast;
using utilities::WebUtils;

namespace
{

constexpr int STRING_DELETE_REFUSED = 30845;

std::string UserQuery(const jellyfin::JellyfinClient& current)
{
  return "?userId=" + WebUtils::UrlEncode(current.GetUserId());
}

} // namespace

PVR_ERROR RecordingManager::DeleteRecording(const kodi::addon::PVRRecording& recording)
{
  const std::string id = recording.GetRecordingId();
  if (id.empty())
  {
    Logger::Log(utilities::LEVEL_ERROR, "%s - A recording without an id cannot be deleted",
                __func__);
    return PVR_ERROR_INVALID_PARAMETERS;
  }
  Logger::Log(utilities::LEVEL_INFO, "%s - Deleting recording %s", __func__, id.c_str());
  const std::shared_ptr<jellyfin::JellyfinClient> current = client.Get();
  if (!current)
    return PVR_ERROR_SERVER_ERROR;

  // Only the library item's delete removes the file. The Live TV path would keep it, and the
  // recording would come back with the next library scan after Kodi was told it was gone.
  const jellyfin::Response deleted =
      current->Send(jellyfin::Request::Delete("/Items/" + WebUtils::UrlEncode(id)));
  if (deleted.failure == jellyfin::Failure::UNAUTHORIZED)
  {
    Logger::Log(utilities::LEVEL_WARNING,
                "%s - The server refused to delete recording %s (status %d): the user may not "
                "delete media",
                __func__, id.c_str(), deleted.status);
    Toast::Reply::Error(STRING_DELETE_REFUSED);
    return PVR_ERROR_REJECTED;
  }
  if (!deleted.Succeeded())
    return PVR_ERROR_SERVER_ERROR;
  // A recording the user deletes while it is still running did not stop early. Kodi reads the
  // list again at once: it goes from the list here, and the next poll reloads the rest, off
  // Kodi's thread.
  sync::MutexLock lock(mutex);
  deletedByUser[id] = clock->NowSeconds();
  recordings.erase(std::remove_if(recordings.begin(), recordings.end(),
                                  [&id](const RecordingEntry& listed) { return listed.id == id; }),
                   recordings.end());
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR
RecordingManager::SetRecordingPlayCount(const kodi::addon::PVRRecording& recording, int count)
{
  const std::shared_ptr<jellyfin::JellyfinClient> current = client.Get();
  if (!current)
    return PVR_ERROR_SERVER_ERROR;

  const std::string id = recording.GetRecordingId();
  const std::string path = "/UserPlayedItems/" + WebUtils::UrlEncode(id) + UserQuery(*current);
  Logger::Log(utilities::LEVEL_INFO,
              count <= 0 ? "%s - Marking unwatched: %s" : "%s - Marking watched: %s", __func__,
              id.c_str());
  const jellyfin::Request mark =
      count <= 0 ? jellyfin::Request::Delete(path)
                 : jellyfin::Request::Post(path, "{}", jellyfin::Expect::STATUS);
  return current->Send(mark).Succeeded() ? PVR_ERROR_NO_ERROR : PVR_ERROR_SERVER_ERROR;
}

PVR_ERROR
RecordingManager::SetRecordingLastPlayedPosition(const kodi::addon::PVRRecording& recording,
                                                 int seconds)
{
  const std::shared_ptr<jellyfin::JellyfinClient> current = client.Get();
  if (!current)
    return PVR_ERROR_SERVER_ERROR;

  const std::string id = recording.GetRecordingId();
  const int position = std::max(seconds, 0);
  Json::Value body;
  body["PlaybackPositionTicks"] = static_cast<Json::Int64>(position) * jellyfin::TICKS_PER_SECOND;
  Logger::Log(utilities::LEVEL_DEBUG, "%s - Setting resume position %ds for %s", __func__, position,
              id.c_str());
  const jellyfin::Request store = jellyfin::Request::Post(
      "/UserItems/" + WebUtils::UrlEncode(id) + "/UserData" + UserQuery(*current),
      WriteCompact(body), jellyfin::Expect::STATUS);
  return current->Send(store).Succeeded() ? PVR_ERROR_NO_ERROR : PVR_ERROR_SERVER_ERROR;
}

PVR_ERROR RecordingManager::GetRecordingLastPlayedPosition(const kodi::addon::PVRRecording&,
                                                           int& position)
{
  position = -1;
  return PVR_ERROR_NOT_IMPLEMENTED;
}

} // namespace orvane::recordings
