// SPDX-License-Identifier: GPL-2.0-or-later
// Playing a recording: the stream properties Kodi plays it with, the server's commercial breaks
// as edit decision entries, and the add-on's own reader of the recording's file.
#include "recordings/RecordingManager.h"

#include "data/Channel.h"
#include "jellyfin/JellyfinClient.h"
#include "playback/ChannelOverrides.h"
#include "playback/PlaybackResolver.h"
#include "playback/StreamProperties.h"
#include "settings/InstanceSettings.h"
#include "utilities/Logger.h"
#include "utilities/WebUtils.h"

#include <exception>
#include <stdexcept>

namespace orvane::recordings
{

using utilities::Logger;
using utilities::WebUtils;

namespace
{

// Segment times arrive in ticks and leave in milliseconds: 305,000,000 ticks divided by this are
// 30,500 ms.
constexpr int64_t TICKS_PER_MILLISECOND = 10000;
// The one value of the skip setting for which Kodi gets the breaks; with any other,
// GetRecordingEdlInternal adds no entries and still reports success.
constexpr int SKIP_COMMERCIALS_IN_KODI = 1;

} // namespace

PVR_ERROR RecordingManager::GetRecordingStreamProperties(
    const kodi::addon::PVRRecording& recording,
    std::vector<kodi::addon::PVRStreamProperty>& properties)
{
  const std::string id = recording.GetRecordingId();
  bool inProgress = false;
  int channelUid = 0;
  {
    // The lock covers just the copying of these two values. It is released before channelLookup
    // and the URL resolution run, so neither is called with the mutex held.
    sync::MutexLock lock(mutex);
    inProgress = inProgressIds.count(id) > 0;
    // channelUid stays 0 for a finished recording and for one that is not in the list, and the
    // channel lookup below is then skipped.
    if (inProgress)
      for (const RecordingEntry& stored : recordings)
        if (stored.id == id)
        {
          channelUid = stored.channelUid;
          break;
        }
  }

  // A recording still being written streams like its channel: only the channel's bitrate and
  // transcoding switches apply, the server decides the rest.
  playback::ChannelOverrides overrides;
  data::Channel channel(settings);
  // The empty callback is ruled out before the call. If any part fails, the overrides keep their
  // initial values and playback goes on without the channel's switches.
  if (inProgress && channelLookup && channelUid > 0 && channelLookup(channelUid, channel))
  {
    const playback::ChannelOverrides fromChannel = playback::ChannelOverrides::FromChannel(channel);
    overrides.bitrateLimit = fromChannel.bitrateLimit;
    overrides.forceFullTranscode = fromChannel.forceFullTranscode;
  }

  // Without a playback resolver the URL is empty, which ends in the same error as a resolution
  // that failed.
  const std::string url =
      playback ? playback->GetRecordingStreamUrl(id, inProgress, overrides,
                                                 std::chrono::seconds(recording.GetDuration()))
               : "";
  if (url.empty())
  {
    // Why was logged where the resolution failed.
    Logger::Log(utilities::LEVEL_WARNING, "%s - Failed to get recording stream URL for %s",
                __func__, id.c_str());
    return PVR_ERROR_SERVER_ERROR;
  }
  Logger::Log(utilities::LEVEL_DEBUG, "%s - Recording stream URL (id=%s, inProgress=%d): %s",
              __func__, id.c_str(), inProgress ? 1 : 0, WebUtils::RedactUrl(url).c_str());

  playback::StreamPropertyBuilder(*settings).AddRecording(properties, url, inProgress);
  return PVR_ERROR_NO_ERROR;
}

// Keeps exceptions from reaching Kodi. Entries collected before the exception are dropped, so an
// error never comes with half a list.
PVR_ERROR RecordingManager::GetRecordingEdl(const kodi::addon::PVRRecording& recording,
                                            std::vector<kodi::addon::PVREDLEntry>& entries)
{
  try
  {
    return GetRecordingEdlInternal(recording, entries);
  }
  catch (const std::exception& e)
  {
    Logger::Log(utilities::LEVEL_ERROR, "%s - Exception reading commercial breaks: %s", __func__,
                e.what());
    entries.clear();
    return PVR_ERROR_SERVER_ERROR;
  }
}

// No breaks is an ordinary result: switched off, still being written or no usable answer all
// return PVR_ERROR_NO_ERROR with nothing added. Only a missing client is reported as an error
// here.
PVR_ERROR
RecordingManager::GetRecordingEdlInternal(const kodi::addon::PVRRecording& recording,
                                          std::vector<kodi::addon::PVREDLEntry>& entries)
{
  if (!settings->GetMediaSegmentsEnabled() ||
      settings->GetSkipCommercialMode() != SKIP_COMMERCIALS_IN_KODI)
    return PVR_ERROR_NO_ERROR;

  const std::string id = recording.GetRecordingId();
  {
    // Held for the lookup alone, so the request below does not block other users of the mutex.
    sync::MutexLock lock(mutex);
    if (inProgressIds.count(id) > 0)
    {
      Logger::Log(utilities::LEVEL_DEBUG,
                  "%s - recording %s is still being written: the service script skips its "
                  "breaks",
                  __func__, id.c_str());
      return PVR_ERROR_NO_ERROR;
    }
  }
  const std::shared_ptr<jellyfin::JellyfinClient> current = client.Get();
  if (!current)
    return PVR_ERROR_SERVER_ERROR;

  const jellyfin::Response response = current->Send(jellyfin::Request::Get(
      "/MediaSegments/" + WebUtils::UrlEncode(id) + "?includeSegmentTypes=Commercial"));
  const Json::Value& answer = response.json;
  // The object test must come first, because JsonCpp does not allow a member lookup by name on an
  // array or a plain value. A missing "Items" reads as null and fails the array test.
  if (!answer.isObject() || !answer["Items"].isArray())
  {
    Logger::Log(response.LevelForCaller(), "%s - No commercial breaks for recording %s", __func__,
                id.c_str());
    return PVR_ERROR_NO_ERROR;
  }

  for (const Json::Value& segment : answer["Items"])
  {
    // Each segment has its own try, so one that cannot be read, such as a StartTicks holding text,
    // costs only itself and the loop goes on with the next.
    try
    {
      if (!segment.isObject() || !segment["Type"].isString())
        throw std::invalid_argument("not a segment with a type");
      // The query already asks for commercials; should the answer hold another type, it is passed
      // over without a log line.
      if (segment["Type"].asString() != "Commercial")
        continue;
      // A break from 6,000,000,000 to 7,800,000,000 ticks becomes 600,000 to 780,000 ms, three
      // minutes starting at minute ten. A missing member counts as 0.
      const int64_t start = segment.get("StartTicks", 0).asInt64() / TICKS_PER_MILLISECOND;
      const int64_t end = segment.get("EndTicks", 0).asInt64() / TICKS_PER_MILLISECOND;
      // Drops empty and reversed breaks, including those with no EndTicks and those that shrink to
      // nothing in the division: 10,000 and 19,999 ticks are both 1 ms.
      if (start >= end)
        continue;
      kodi::addon::PVREDLEntry entry;
      entry.SetStart(start);
      entry.SetEnd(end);
      entry.SetType(PVR_EDL_TYPE_COMBREAK);
      entries.push_back(entry);
    }
    catch (const std::exception& e)
    {
      Logger::Log(utilities::LEVEL_ERROR, "%s - skipping a malformed segment of recording %s: %s",
                  __func__, id.c_str(), e.what());
    }
  }
  Logger::Log(utilities::LEVEL_DEBUG, "%s - %d commercial breaks for recording %s", __func__,
              static_cast<int>(entries.size()), id.c_str());
  return PVR_ERROR_NO_ERROR;
}

// There is a single recordedStream, so an earlier one is closed before the handle is used again.
// recordedStreamOpen turns true only after CURLOpen succeeds, and the read, seek and length
// methods rely on it.
bool RecordingManager::OpenRecordedStream(const kodi::addon::PVRRecording& recording)
{
  CloseRecordedStream();
  const std::shared_ptr<jellyfin::JellyfinClient> current = client.Get();
  if (!current)
    return false;

  const std::string id = recording.GetRecordingId();
  const std::string url =
      current->GetBaseUrl() + "/Videos/" + WebUtils::UrlEncode(id) + "/stream?static=true";
  Logger::Log(utilities::LEVEL_INFO, "%s - Opening recording stream for %s", __func__, id.c_str());
  const bool created = recordedStream.CURLCreate(url);
  // The order matters: the header can only be added to a created handle and must be there before
  // CURLOpen sends the request. The first step that fails stops the chain.
  if (created &&
      recordedStream.CURLAddOption(ADDON_CURL_OPTION_HEADER, "Authorization",
                                   current->BuildAuthHeader()) &&
      recordedStream.CURLOpen(ADDON_READ_NO_CACHE))
  {
    recordedStreamOpen = true;
    Logger::Log(utilities::LEVEL_INFO, "%s - Recording stream open, length: %lld", __func__,
                static_cast<long long>(recordedStream.GetLength()));
    return true;
  }
  Logger::Log(utilities::LEVEL_ERROR, "%s - Failed to open recording stream: %s", __func__,
              id.c_str());
  // A handle that was created but not opened is closed here, since CloseRecordedStream does
  // nothing while recordedStreamOpen is false.
  if (created)
    recordedStream.Close();
  return false;
}

// May be called at any time and repeatedly: without an open stream it returns at once.
void RecordingManager::CloseRecordedStream()
{
  if (!recordedStreamOpen)
    return;
  Logger::Log(utilities::LEVEL_INFO, "%s - Closing recording stream", __func__);
  recordedStream.Close();
  recordedStreamOpen = false;
}

// Returns -1 when no stream is open, as do the seek and the length; 0 is left to what the stream
// itself reports.
int RecordingManager::ReadRecordedStream(unsigned char* buffer, unsigned int size)
{
  return recordedStreamOpen ? static_cast<int>(recordedStream.Read(buffer, size)) : -1;
}

int64_t RecordingManager::SeekRecordedStream(int64_t position, int whence)
{
  return recordedStreamOpen ? recordedStream.Seek(position, whence) : -1;
}

int64_t RecordingManager::LengthRecordedStream()
{
  return recordedStreamOpen ? recordedStream.GetLength() : -1;
}

} // namespace orvane::recordings
