// SPDX-License-Identifier: GPL-2.0-or-later
// The instance's timer and recording callbacks: forwarded to the recording manager, timer changes
// on workers, and the refreshes that make Kodi read what a change or a poll brought.
#include "Orvane.h"

#include "jellyfin/ServerTime.h"
#include "livetv/ChannelLoader.h"
#include "utilities/Logger.h"

#include <algorithm>

namespace orvane
{

using recordings::RecordingManager;
using utilities::Logger;

namespace
{
constexpr int STRING_TIMER_CREATION_FAILED = 30834;
constexpr int STRING_TIMER_DELETION_FAILED = 30835;
// Refreshes after creating a timer for a programme on air, until its recording is listed.
constexpr int ON_AIR_REFRESH_ROUNDS = 5;
} // namespace

// Hands out a shared copy, so a caller keeps the manager alive through its whole call without
// holding the mutex. The result is null until ConnectRecordingManager has run once, and each
// callback below decides what to answer then.
std::shared_ptr<recordings::RecordingManager> Orvane::RecordingManager()
{
  sync::MutexLock lock(recordingManagerMutex);
  return recordingManager;
}

// Creates the manager on the first connection and gives an existing one the new client afterwards.
// Loader and resolver are passed only at creation, which suffices because ConnectionEstablished
// keeps those two objects across reconnects. Returns the change flags of a first poll, which the
// caller hands to TriggerPolledChanges once it is ready to notify Kodi.
int Orvane::ConnectRecordingManager(const std::shared_ptr<jellyfin::JellyfinClient>& client,
                                    const std::shared_ptr<livetv::ChannelLoader>& loader,
                                    const std::shared_ptr<playback::PlaybackResolver>& playback)
{
  std::shared_ptr<recordings::RecordingManager> manager = RecordingManager();
  if (manager)
  {
    manager->SetClient(client);
  }
  else
  {
    manager =
        std::make_shared<recordings::RecordingManager>(client, loader, playback, settings, clock);
    // Set before the manager is published below, so no other thread can get one without a lookup.
    // The lambda holds a plain pointer to this instance and must not be called after it is gone.
    manager->SetChannelLookup([this](int channelUid, data::Channel& channel)
                              { return GetChannel(channelUid, channel); });
    sync::MutexLock lock(recordingManagerMutex);
    recordingManager = manager;
  }
  // The lock above ended with its block, so other callbacks can fetch the manager while this poll
  // runs.
  return manager->PollChanges();
}

void Orvane::PollRecordingManager(recordings::RecordingManager& manager)
{
  Logger::Log(utilities::LEVEL_DEBUG, "%s - Polling timers/recordings", "Process");
  const int changes = manager.PollChanges();
  TriggerPolledChanges(changes);
  if (changes != 0)
    Logger::Log(utilities::LEVEL_DEBUG, "%s - Poll changed timers=%s recordings=%s", "Process",
                changes & recordings::RecordingManager::TIMERS_CHANGED ? "yes" : "no",
                changes & recordings::RecordingManager::RECORDINGS_CHANGED ? "yes" : "no");
}

// The changes are bit flags: one poll can report timers, recordings, both or, with 0, nothing, in
// which case Kodi is not asked to read anything again.
void Orvane::TriggerPolledChanges(int changes)
{
  if (changes & recordings::RecordingManager::TIMERS_CHANGED)
    TriggerTimerUpdate();
  if (changes & recordings::RecordingManager::RECORDINGS_CHANGED)
    TriggerRecordingUpdate();
}

// Polls before it triggers, so that Kodi, when it reads again, finds the state that includes the
// change. Of the guide, only the timer's channel is refreshed.
void Orvane::RefreshAfterTimerChange(recordings::RecordingManager& manager,
                                     const kodi::addon::PVRTimer& timer)
{
  // The poll takes up the change this instance caused, so Kodi is told regardless of its flags.
  manager.PollChanges();
  TriggerTimerUpdate();
  TriggerRecordingUpdate();
  TriggerEpgUpdate(static_cast<unsigned int>(timer.GetClientChannelUid()));
}

PVR_ERROR Orvane::GetTimerTypes(std::vector<kodi::addon::PVRTimerType>& types)
{
  const auto manager = RecordingManager();
  return manager ? manager->GetTimerTypes(types) : PVR_ERROR_NOT_IMPLEMENTED;
}

// Before the first connection the amount is zero and the call succeeds, as GetTimers does with an
// empty list; only the types and the changes are answered as not implemented.
PVR_ERROR Orvane::GetTimersAmount(int& amount)
{
  const auto manager = RecordingManager();
  amount = manager ? manager->GetTimersAmount() : 0;
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Orvane::GetTimers(kodi::addon::PVRTimersResultSet& results)
{
  const auto manager = RecordingManager();
  return manager ? manager->GetTimers(results) : PVR_ERROR_NO_ERROR;
}

// Hands RunTimerOp the change itself, the follow-up that refreshes Kodi, and the message for a
// failure. The lambdas hold the manager by shared pointer, so it outlives a worker that is still
// busy with it.
PVR_ERROR Orvane::AddTimer(const kodi::addon::PVRTimer& timer)
{
  const auto manager = RecordingManager();
  if (!manager)
    return PVR_ERROR_NOT_IMPLEMENTED;
  // The workers keep their own copies: Kodi's record is gone once this call returned.
  return timerOperations.RunTimerOp(
      [manager, timer] { return manager->AddTimer(timer); },
      [this, manager, timer]
      {
        RefreshAfterTimerChange(*manager, timer);
        // A programme on air starts recording at once; its recording shows up a little later.
        const time_t now = clock->NowSeconds();
        // Goes on only while start <= now < end. For a programme from 20:00 to 21:00 that is true
        // at 20:00 and 20:15, but not at 19:59 or at 21:00, where the one refresh above is enough.
        if (timer.GetStartTime() > now || now >= timer.GetEndTime())
          return;
        // With the refresh above this makes six at the most.
        for (int round = 0; round < ON_AIR_REFRESH_ROUNDS; ++round)
        {
          // The recording is looked for before the pause, so one that the previous refresh already
          // brought ends the loop without waiting. A stopped update thread or a pause that returns
          // false ends it as well.
          if (!updateRunning ||
              manager->HasRecordingForEpgTag(timer.GetEPGUid(), timer.GetClientChannelUid()) ||
              !timerOperations.PauseBeforeRefresh())
            return;
          RefreshAfterTimerChange(*manager, timer);
        }
      },
      STRING_TIMER_CREATION_FAILED);
}

PVR_ERROR Orvane::DeleteTimer(const kodi::addon::PVRTimer& timer, bool forceDelete)
{
  const auto manager = RecordingManager();
  if (!manager)
    return PVR_ERROR_NOT_IMPLEMENTED;
  // One refresh follows here, since no new recording has to be waited for as in AddTimer.
  return timerOperations.RunTimerOp(
      [manager, timer, forceDelete] { return manager->DeleteTimer(timer, forceDelete); },
      [this, manager, timer] { RefreshAfterTimerChange(*manager, timer); },
      STRING_TIMER_DELETION_FAILED);
}

// Unlike adding and deleting, this calls the manager directly and returns its result. Kodi reads
// the timers again only if the change succeeded.
PVR_ERROR Orvane::UpdateTimer(const kodi::addon::PVRTimer& timer)
{
  const auto manager = RecordingManager();
  if (!manager)
    return PVR_ERROR_NOT_IMPLEMENTED;
  const PVR_ERROR result = manager->UpdateTimer(timer);
  if (result == PVR_ERROR_NO_ERROR)
    TriggerTimerUpdate();
  return result;
}

// Kodi asks separately for deleted recordings. None are offered, so that question gets zero here
// and an empty list from GetRecordings, whether or not a manager exists.
PVR_ERROR Orvane::GetRecordingsAmount(bool deleted, int& amount)
{
  const auto manager = RecordingManager();
  amount = !deleted && manager ? manager->GetRecordingsAmount() : 0;
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Orvane::GetRecordings(bool deleted, kodi::addon::PVRRecordingsResultSet& results)
{
  const auto manager = RecordingManager();
  return !deleted && manager ? manager->GetRecordings(results) : PVR_ERROR_NO_ERROR;
}

PVR_ERROR Orvane::DeleteRecording(const kodi::addon::PVRRecording& recording)
{
  const auto manager = RecordingManager();
  if (!manager)
    return PVR_ERROR_NOT_IMPLEMENTED;
  const PVR_ERROR result = manager->DeleteRecording(recording);
  // After a failure the list is not refreshed, and the manager's error goes back to Kodi.
  if (result == PVR_ERROR_NO_ERROR)
    TriggerRecordingUpdate();
  return result;
}

// No position comes with a play count, so the playback is ended with std::nullopt, whereas
// SetRecordingLastPlayedPosition passes one. It is ended before the manager is looked up and
// therefore also when there is none.
PVR_ERROR Orvane::SetRecordingPlayCount(const kodi::addon::PVRRecording& recording, int count)
{
  // Kodi counts a play when its player played a recording to its end: the playback ended.
  if (const auto playback = GetPlaybackResolver())
    playback->PlayerStopped(recording.GetRecordingId(), std::nullopt);
  const auto manager = RecordingManager();
  return manager ? manager->SetRecordingPlayCount(recording, count) : PVR_ERROR_NOT_IMPLEMENTED;
}

// The resolver gets the position in ticks, with a negative one raised to 0: -1 becomes 0 ticks, 90
// becomes 90 * TICKS_PER_SECOND. The value is widened to 64 bits before it is multiplied, so a
// long recording cannot overflow an int. The manager gets Kodi's number as it came.
PVR_ERROR Orvane::SetRecordingLastPlayedPosition(const kodi::addon::PVRRecording& recording,
                                                 int lastplayedposition)
{
  // Kodi saves where its player stopped a recording: the playback ends there. Ended first, so
  // that the position Kodi saves is the one the server keeps.
  if (const auto playback = GetPlaybackResolver())
    playback->PlayerStopped(recording.GetRecordingId(),
                            static_cast<int64_t>(std::max(lastplayedposition, 0)) *
                                jellyfin::TICKS_PER_SECOND);
  const auto manager = RecordingManager();
  return manager ? manager->SetRecordingLastPlayedPosition(recording, lastplayedposition)
                 : PVR_ERROR_NOT_IMPLEMENTED;
}

PVR_ERROR Orvane::GetRecordingLastPlayedPosition(const kodi::addon::PVRRecording& recording,
                                                 int& position)
{
  const auto manager = RecordingManager();
  return manager ? manager->GetRecordingLastPlayedPosition(recording, position)
                 : PVR_ERROR_NOT_IMPLEMENTED;
}

PVR_ERROR Orvane::GetRecordingEdl(const kodi::addon::PVRRecording& recording,
                                  std::vector<kodi::addon::PVREDLEntry>& edl)
{
  const auto manager = RecordingManager();
  return manager ? manager->GetRecordingEdl(recording, edl) : PVR_ERROR_NOT_IMPLEMENTED;
}

PVR_ERROR
Orvane::GetRecordingStreamProperties(const kodi::addon::PVRRecording& recording,
                                     std::vector<kodi::addon::PVRStreamProperty>& properties)
{
  // A stream request like the live ones: its resolution and play session are not mixed with
  // theirs.
  sync::MutexLock lock(streamMutex);
  const auto manager = RecordingManager();
  if (!manager)
    return PVR_ERROR_NOT_IMPLEMENTED;
  // The manager resolves first and the session id is read afterwards, both under the same lock, so
  // the id added belongs to this request. A failed request gets no session property.
  const PVR_ERROR result = manager->GetRecordingStreamProperties(recording, properties);
  if (result == PVR_ERROR_NO_ERROR)
    AddPlaySessionProperty(properties);
  return result;
}

bool Orvane::OpenRecordedStream(const kodi::addon::PVRRecording& recording)
{
  const auto manager = RecordingManager();
  return manager && manager->OpenRecordedStream(recording);
}

void Orvane::CloseRecordedStream()
{
  if (const auto manager = RecordingManager())
    manager->CloseRecordedStream();
}

// Without a manager the answer is -1, an error; 0 would tell Kodi that the recording has ended.
// Seeking and asking for the length answer -1 in the same way.
int Orvane::ReadRecordedStream(unsigned char* buffer, unsigned int size)
{
  const auto manager = RecordingManager();
  return manager ? manager->ReadRecordedStream(buffer, size) : -1;
}

int64_t Orvane::SeekRecordedStream(int64_t position, int whence)
{
  const auto manager = RecordingManager();
  return manager ? manager->SeekRecordedStream(position, whence) : -1;
}

int64_t Orvane::LengthRecordedStream()
{
  const auto manager = RecordingManager();
  return manager ? manager->LengthRecordedStream() : -1;
}

} // namespace orvane
