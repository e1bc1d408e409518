// SPDX-License-Identifier: GPL-2.0-or-later
#include "recordings/TimerOperations.h"

#include "utilities/Logger.h"
#include "utilities/Toast.h"

#include <system_error>

namespace orvane::recordings
{

using utilities::Logger;
using utilities::Toast;

namespace
{

// Shared by Kodi's waiting call and the worker; whichever lets go last frees it.
struct Answer
{
  sync::Mutex mutex;
  sync::CondVar condition;
  bool done GUARDED_BY(mutex) = false;
  bool abandoned GUARDED_BY(mutex) = false; // the caller stopped waiting
  PVR_ERROR result GUARDED_BY(mutex) = PVR_ERROR_NO_ERROR;
};

} // namespace

TimerOperations::TimerOperations(TimerTiming timerTiming) : timing(timerTiming)
{
}

TimerOperations::~TimerOperations()
{
  JoinAll();
}

PVR_ERROR TimerOperations::RunTimerOp(std::function<PVR_ERROR()> operation,
                                      std::function<void()> onSuccess, int failureMessageId)
{
  auto answer = std::make_shared<Answer>();
  // The lambda shares ownership of answer and owns both callbacks, so it can go on after this call
  // has timed out and returned.
  const bool started = StartTimerThread(
      [answer, operation = std::move(operation), onSuccess = std::move(onSuccess), failureMessageId]
      {
        // Runs without the lock, so the caller can stop waiting while the operation is still busy.
        const PVR_ERROR result = operation();
        bool abandoned = false;
        {
          // Reading abandoned and setting done under one lock settles who reports. With a wait of
          // 3000 ms, a failure after 1 s is returned to Kodi; after 5 s Kodi already has its "no
          // error", so the notification is shown.
          sync::MutexLock lock(answer->mutex);
          abandoned = answer->abandoned;
          answer->done = true;
          answer->result = result;
        }
        answer->condition.NotifyOne();
        // Exactly one side reports the outcome: Kodi's call when it got the result in time,
        // otherwise this notification.
        if (result != PVR_ERROR_NO_ERROR)
        {
          if (abandoned)
            Toast::Error(failureMessageId);
          return;
        }
        // Comes after the notify, so a long onSuccess does not hold up the answer.
        onSuccess();
      });
  if (!started)
    return PVR_ERROR_FAILED;

  sync::MutexLock lock(answer->mutex);
  if (answer->condition.WaitFor(answer->mutex, timing.answerWait,
                                [&answer]() REQUIRES(answer->mutex) { return answer->done; }))
    return answer->result;
  answer->abandoned = true;
  return PVR_ERROR_NO_ERROR;
}

bool TimerOperations::PauseBeforeRefresh()
{
  sync::MutexLock lock(stopMutex);
  // The wait yields true once stopping is set, hence the negation: true here means the full round
  // went by.
  return !stopWake.WaitFor(stopMutex, timing.refreshRound,
                           [this]() REQUIRES(stopMutex) { return stopping; });
}

bool TimerOperations::WaitForRunning(std::chrono::milliseconds grace)
{
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (true)
  {
    bool running = false;
    {
      sync::MutexLock lock(timerThreadsMutex);
      for (const Worker& worker : timerThreads)
        running = running || !worker.finished->load();
    }
    if (!running)
      return true;
    // Tested after the scan, so even a grace of zero gets one look at the workers.
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void TimerOperations::JoinAll()
{
  {
    // Setting the flag under stopMutex keeps a worker from missing it between its check and its
    // sleep. The lock must be released before the joins, because a waking worker needs it to leave
    // its pause.
    sync::MutexLock lock(stopMutex);
    stopping = true;
  }
  stopWake.NotifyAll();
  sync::MutexLock lock(timerThreadsMutex);
  for (Worker& worker : timerThreads)
    if (worker.thread.joinable())
      worker.thread.join();
  timerThreads.clear();
}

bool TimerOperations::StartTimerThread(std::function<void()> body)
{
  sync::MutexLock lock(timerThreadsMutex);
  for (auto worker = timerThreads.begin(); worker != timerThreads.end();)
  {
    if (!worker->finished->load())
    {
      ++worker;
      continue;
    }
    // The flag is the thread's last step, so this join hardly blocks. It must precede the erase:
    // destroying a joinable std::thread terminates the program.
    worker->thread.join();
    worker = timerThreads.erase(worker);
  }

  Worker& worker = timerThreads.emplace_back();
  worker.finished = std::make_shared<std::atomic<bool>>(false);
  try
  {
    // The thread gets its own reference to the flag rather than to worker, because the vector may
    // move its elements when it grows or erases.
    worker.thread = std::thread(
        [body = std::move(body), finished = worker.finished]
        {
          body();
          finished->store(true);
        });
    return true;
  }
  catch (const std::system_error& e)
  {
    // The entry has no thread to set its flag, so WaitForRunning would count it as running for
    // good.
    timerThreads.pop_back();
    Logger::Log(utilities::LEVEL_ERROR, "%s - Could not start a timer thread: %s", __func__,
                e.what());
    return false;
  }
}

} // namespace orvane::recordings
