// SPDX-License-Identifier: GPL-2.0-or-later
// Change polling: the server sends no events, so the manager reloads its lists and compares
// fingerprints to tell Kodi which lists to read again.
#include "recordings/RecordingManager.h"

#include "recordings/Fingerprints.h"

namespace orvane::recordings
{

int RecordingManager::PollChanges()
{
  // A failed load keeps its previous list, which then counts as unchanged.
  LoadTimers();
  LoadSeriesTimers();
  LoadRecordings();

  sync::MutexLock lock(mutex);
  CorrectTimerStates();
  const uint64_t timersFingerprint = Fingerprints::OfTimers(timers, seriesTimers);
  const uint64_t recordingsFingerprint = Fingerprints::OfRecordings(recordings);

  int changes = TIMERS_CHANGED | RECORDINGS_CHANGED;
  if (hashesValid)
    changes = (timersFingerprint != timersHash ? TIMERS_CHANGED : 0) |
              (recordingsFingerprint != recordingsHash ? RECORDINGS_CHANGED : 0);
  timersHash = timersFingerprint;
  recordingsHash = recordingsFingerprint;
  hashesValid = true;
  return changes;
}

void RecordingManager::CorrectTimerStates()
{
  for (TimerEntry& timer : timers)
  {
    if (timer.state != PVR_TIMER_STATE_RECORDING)
      continue;
    // The server reports a timer as recording before its recording is listed.
    const auto id = timerIds.find(timer.clientIndex);
    if (id == timerIds.end() || recordingTimerIds.count(id->second) == 0)
      timer.state = PVR_TIMER_STATE_SCHEDULED;
  }
}

} // namespace orvane::recordings
