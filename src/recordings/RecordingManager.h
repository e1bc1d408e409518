// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "jellyfin/Request.h"
#include "jellyfin/SharedClient.h"
#include "recordings/ListEntries.h"
#include "recordings/ManualTimerWindows.h"
#include "recordings/RecordingLinks.h"
#include "sync/Mutex.h"
#include "utilities/Clock.h"

#include <json/json.h>
#include <kodi/Filesystem.h>
#include <kodi/addon-instance/pvr/EDL.h>
#include <kodi/addon-instance/pvr/Recordings.h>
#include <kodi/addon-instance/pvr/Stream.h>
#include <kodi/addon-instance/pvr/Timers.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace orvane::data
{
class Channel;
} // namespace orvane::data

namespace orvane::jellyfin
{
class JellyfinClient;
} // namespace orvane::jellyfin

namespace orvane::livetv
{
class ChannelLoader;
} // namespace orvane::livetv

namespace orvane::playback
{
class PlaybackResolver;
} // namespace orvane::playback

namespace orvane::settings
{
class InstanceSettings;
} // namespace orvane::settings

namespace orvane::recordings
{

// The add-on's model of what the server records: recordings, timers and series timers as Kodi
// records, refreshed by PollChanges, plus the operations Kodi uses to change them and to play a
// recording. One per instance, held by a shared pointer; every public operation may be called
// from any thread. The lists are guarded by one mutex that is never held during a server request
// nor while the instance's channel lock is taken.
class RecordingManager
{
public:
  // Copies a channel of the instance's last load out by uid; false when there is none.
  using ChannelLookup = std::function<bool(int channelUid, data::Channel& channel)>;

  // Bits of PollChanges' answer.
  static constexpr int TIMERS_CHANGED = 1;
  static constexpr int RECORDINGS_CHANGED = 2;

  RecordingManager(std::shared_ptr<jellyfin::JellyfinClient> client,
                   std::shared_ptr<livetv::ChannelLoader> channelLoader,
                   std::shared_ptr<playback::PlaybackResolver> playback,
                   std::shared_ptr<settings::InstanceSettings> settings,
                   std::shared_ptr<const utilities::Clock> clock = utilities::Clock::System());
  ~RecordingManager();
  RecordingManager(const RecordingManager&) = delete;
  RecordingManager& operator=(const RecordingManager&) = delete;

  void SetClient(std::shared_ptr<jellyfin::JellyfinClient> newClient);
  // Must be set before the manager is shared with other threads.
  void SetChannelLookup(ChannelLookup lookup) { channelLookup = std::move(lookup); }

  // ---- recordings list ----
  // Reloads the recordings; a failure keeps the previous list. Never throws.
  PVR_ERROR LoadRecordings();
  int GetRecordingsAmount();
  PVR_ERROR GetRecordings(kodi::addon::PVRRecordingsResultSet& results);
  // Remembers for five minutes that the user deleted the recording or the timer with this server
  // id, so that the recording stopping now is not reported as an early stop.
  void MarkDeletedByUser(const std::string& key);
  bool HasRecordingForEpgTag(unsigned int epgUid, int channelUid);
  // The first recording made from this guide entry, or "".
  std::string GetRecordingIdForEpgTag(unsigned int epgUid, int channelUid);

  // ---- timers ----
  PVR_ERROR GetTimerTypes(std::vector<kodi::addon::PVRTimerType>& types);
  int GetTimersAmount();
  PVR_ERROR GetTimers(kodi::addon::PVRTimersResultSet& results);
  // Reload one list each; a failure keeps the previous list. Never throw.
  PVR_ERROR LoadTimers();
  PVR_ERROR LoadSeriesTimers();
  // Creates the timer on the server; it enters the list at the next load. Never throws.
  PVR_ERROR AddTimer(const kodi::addon::PVRTimer& timer);
  PVR_ERROR DeleteTimer(const kodi::addon::PVRTimer& timer, bool forceDelete);
  // The server changes only the paddings of a single timer: any other edit is rejected.
  PVR_ERROR UpdateTimer(const kodi::addon::PVRTimer& timer);

  // ---- change polling ----
  // Reloads all three lists and answers which changed since the previous poll (TIMERS_CHANGED,
  // RECORDINGS_CHANGED); the first poll reports both.
  int PollChanges();

  // ---- recorded playback ----
  PVR_ERROR GetRecordingStreamProperties(const kodi::addon::PVRRecording& recording,
                                         std::vector<kodi::addon::PVRStreamProperty>& properties);
  // The server's commercial breaks as edit decision entries. Never throws.
  PVR_ERROR GetRecordingEdl(const kodi::addon::PVRRecording& recording,
                            std::vector<kodi::addon::PVREDLEntry>& entries);
  // The add-on's own reader of a recording's file: one stream at a time, on Kodi's player thread.
  bool OpenRecordedStream(const kodi::addon::PVRRecording& recording);
  void CloseRecordedStream();
  // -1 when no stream is open.
  int ReadRecordedStream(unsigned char* buffer, unsigned int size);
  int64_t SeekRecordedStream(int64_t position, int whence);
  int64_t LengthRecordedStream();

  // ---- recording edits ----
  PVR_ERROR DeleteRecording(const kodi::addon::PVRRecording& recording);
  PVR_ERROR SetRecordingPlayCount(const kodi::addon::PVRRecording& recording, int count);
  PVR_ERROR SetRecordingLastPlayedPosition(const kodi::addon::PVRRecording& recording, int seconds);
  // Not offered: Kodi reads the resume point from the recording's last played position.
  PVR_ERROR GetRecordingLastPlayedPosition(const kodi::addon::PVRRecording& recording,
                                           int& position);

private:
  struct InProgressRecording
  {
    std::string name;
    std::string timerId;
    time_t end = 0; // scheduled end
  };

  PVR_ERROR LoadRecordingsInternal();
  PVR_ERROR LoadTimersInternal();
  PVR_ERROR LoadSeriesTimersInternal();
  PVR_ERROR AddTimerInternal(const kodi::addon::PVRTimer& timer);
  PVR_ERROR UpdateTimerInternal(const kodi::addon::PVRTimer& timer);
  // The server id of the listed single timer that the edit changes only the margins of; "" when
  // the edit is not one of those.
  std::string MarginEditTarget(const kodi::addon::PVRTimer& edited) const REQUIRES(mutex);
  PVR_ERROR GetRecordingEdlInternal(const kodi::addon::PVRRecording& recording,
                                    std::vector<kodi::addon::PVREDLEntry>& entries);

  // The "Id" text of an item of a server list; throws for an item without one, so that such a
  // list fails to load as a whole and the previous one stays.
  static std::string RequireId(const Json::Value& item);
  // The recordings load's parts.
  RecordingEntry BuildRecording(const Json::Value& item, const jellyfin::JellyfinClient& current,
                                bool inProgress, const RecordingLink& link) const REQUIRES(mutex);
  // The recording's programme and channel: from the timer writing it (its "TimerId"), else what
  // that timer told while it was being written; the server names neither once it finished.
  RecordingLink LinkOf(const Json::Value& item, const std::string& id,
                       const RecordingLinks::Map& remembered) const REQUIRES(mutex);
  int ChannelUidOf(const Json::Value& item, const RecordingLink& link) const REQUIRES(mutex);
  void ReportStoppedRecordings(const std::map<std::string, InProgressRecording>& previous)
      REQUIRES(mutex);
  // The first recording made from this guide entry.
  const RecordingEntry* FindRecordingForEpgTag(unsigned int epgUid, int channelUid) const
      REQUIRES(mutex);

  // Timer creation: the server programme behind a guide entry. Invalid parameters (logged)
  // when no programme is known for it, a server error when the server could not be asked.
  PVR_ERROR ResolveProgramId(jellyfin::JellyfinClient& current, const kodi::addon::PVRTimer& timer,
                             bool series, std::string& programId);
  PVR_ERROR AddGuideTimer(jellyfin::JellyfinClient& current, const kodi::addon::PVRTimer& timer,
                          bool series);
  PVR_ERROR AddManualTimer(jellyfin::JellyfinClient& current, const kodi::addon::PVRTimer& timer);
  // What the server will make of a manual timer: the guide programme it takes the times of, if
  // one starts within 3 minutes of the timer, and the paddings that make up for it.
  struct ManualPlan
  {
    bool completedFromGuide = false;
    time_t serverStart = 0; // the programme's start, which the server keeps as the timer's
    ManualWindow window;
  };
  PVR_ERROR PlanManualTimer(jellyfin::JellyfinClient& current, const std::string& channelId,
                            time_t start, time_t end, ManualPlan& plan);
  // The channel's programmes that start from `from` to `to`, the first first, at most one.
  static jellyfin::Response FirstProgrammeStarting(jellyfin::JellyfinClient& current,
                                                   const std::string& channelId, time_t from,
                                                   time_t to);
  TimerEntry BuildTimer(const Json::Value& item) const;
  TimerEntry BuildSeriesTimer(const Json::Value& item) const;
  int TimerChannelUid(const Json::Value& item) const;

  // A request body as the server expects it: compact JSON.
  static std::string WriteCompact(const Json::Value& body);
  // Shows a timer as recording only while a recording names it as its timer.
  void CorrectTimerStates() REQUIRES(mutex);

  std::map<unsigned int, std::string> timerIds GUARDED_BY(mutex);
  std::map<unsigned int, std::string> seriesTimerIds GUARDED_BY(mutex);
  std::set<std::string> inProgressIds GUARDED_BY(mutex);
  std::map<std::string, InProgressRecording> inProgressRecordings GUARDED_BY(mutex);
  std::map<std::string, time_t> deletedByUser GUARDED_BY(mutex);
  // Server timer id to what it records, for every listed timer.
  std::map<std::string, RecordingLink> timerLinks GUARDED_BY(mutex);
  // Recording id to what it records, for every listed recording that ever had a link.
  RecordingLinks recordingLinks GUARDED_BY(mutex);
  // The user's windows of the manual timers the server completed from the guide.
  ManualTimerWindows manualWindows GUARDED_BY(mutex);
  // The timers of the recordings in progress.
  std::set<std::string> recordingTimerIds GUARDED_BY(mutex);
  std::vector<TimerEntry> timers GUARDED_BY(mutex);
  std::vector<TimerEntry> seriesTimers GUARDED_BY(mutex);
  std::vector<RecordingEntry> recordings GUARDED_BY(mutex);
  uint64_t timersHash GUARDED_BY(mutex) = 0;
  uint64_t recordingsHash GUARDED_BY(mutex) = 0;
  bool hashesValid GUARDED_BY(mutex) = false;
  sync::Mutex mutex;

  jellyfin::SharedClient client;
  std::shared_ptr<livetv::ChannelLoader> channelLoader;
  std::shared_ptr<playback::PlaybackResolver> playback;
  std::shared_ptr<settings::InstanceSettings> settings;
  ChannelLookup channelLookup;
  std::shared_ptr<const utilities::Clock> clock;

  // Kodi's player thread only.
  kodi::vfs::CFile recordedStream;
  bool recordedStreamOpen = false;
};

} // namespace orvane::recordings
