// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "sync/Mutex.h"

#include <kodi/c-api/addon-instance/pvr/pvr_general.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace orvane::recordings
{

// How timer changes wait.
struct TimerTiming
{
  std::chrono::milliseconds answerWait{3000};   // how long Kodi's call waits for the result
  std::chrono::milliseconds refreshRound{2000}; // between refreshes while a recording starts
};

// Runs Kodi's timer changes on worker threads. Kodi's timer dialogs wait for the answer, but only
// a short while: a slow change goes on in the background, and a failure that comes too late for
// Kodi's call is shown as a notification. Every worker is joined by JoinAll (at the latest by the
// destructor), so whatever a worker uses must outlive that call.
class TimerOperations
{
public:
  explicit TimerOperations(TimerTiming timing = {});
  ~TimerOperations();
  TimerOperations(const TimerOperations&) = delete;
  TimerOperations& operator=(const TimerOperations&) = delete;

  // Runs operation on a worker and answers its result when it comes within answerWait;
  // otherwise answers no error, and a later failure shows the add-on's string failureMessageId.
  // After a success the worker runs onSuccess. PVR_ERROR_FAILED when no worker could start.
  PVR_ERROR RunTimerOp(std::function<PVR_ERROR()> operation, std::function<void()> onSuccess,
                       int failureMessageId);
  // A worker's pause between two refreshes: false (at once) when the workers are being joined.
  bool PauseBeforeRefresh();
  // Waits up to grace for the workers to finish on their own (a change the user made should
  // reach the server); true when none is left running.
  bool WaitForRunning(std::chrono::milliseconds grace);
  // Waits for every worker; pauses end at once from now on.
  void JoinAll();

private:
  struct Worker
  {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished; // set by the thread when its body returned
  };

  // Starts a tracked worker after joining the ones that finished; false when none could start.
  bool StartTimerThread(std::function<void()> body) EXCLUDES(timerThreadsMutex);

  const TimerTiming timing;
  sync::Mutex timerThreadsMutex;
  std::vector<Worker> timerThreads GUARDED_BY(timerThreadsMutex);
  sync::Mutex stopMutex;
  sync::CondVar stopWake;
  bool stopping GUARDED_BY(stopMutex) = false;
};

} // namespace orvane::recordings
