// SPDX-License-Identifier: GPL-2.0-or-later
#include "playback/ReportQueue.h"

#include "jellyfin/SharedClient.h"
#include "utilities/Logger.h"

#include <exception>
#include <memory>
#include <utility>

namespace orvane::playback
{

// Runs posted jobs one at a time on a worker thread that starts here and ends in the destructor.
// Post appends to the deque, and Run takes the front job once no Hold lives and the queue is not
// deferred, then runs it without the mutex, so posting never waits for a request. The worker and
// WaitUntilDone wait on the same condition variable, hence NotifyAll.
ReportQueue::ReportQueue(const jellyfin::SharedClient& sharedClient)
    : client(sharedClient), worker([this] { Run(); })
{
}

ReportQueue::~ReportQueue()
{
  {
    sync::MutexLock lock(mutex);
    ending = true;
  }
  changed.NotifyAll();
  // Waits for a job already running; its requests delay the destructor.
  worker.join();
}

void ReportQueue::Post(Job job)
{
  {
    sync::MutexLock lock(mutex);
    jobs.push_back(std::move(job));
  }
  changed.NotifyAll();
}

void ReportQueue::Defer()
{
  sync::MutexLock lock(mutex);
  deferred = true;
}

void ReportQueue::Resume()
{
  {
    sync::MutexLock lock(mutex);
    // Defer sets a flag, not a count: one Resume ends several Defers.
    if (!deferred)
      return;
    deferred = false;
  }
  changed.NotifyAll();
}

bool ReportQueue::WaitUntilDone(std::chrono::steady_clock::time_point deadline)
{
  sync::MutexLock lock(mutex);
  // While the queue is held or deferred, posted jobs stay in the deque, so this lasts until the
  // deadline.
  return changed.WaitUntil(mutex, deadline,
                           [this]() REQUIRES(mutex) { return jobs.empty() && !running; });
}

void ReportQueue::Run()
{
  while (true)
  {
    Job job;
    {
      sync::MutexLock lock(mutex);
      changed.Wait(mutex, [this]() REQUIRES(mutex)
                   { return ending || (!jobs.empty() && holds == 0 && !deferred); });
      if (ending)
        return;
      job = std::move(jobs.front());
      jobs.pop_front();
      // Set under the lock that popped the job, so WaitUntilDone cannot see an empty deque while
      // the job is still to run.
      running = true;
    }
    // Jobs send their requests through the client, which answers failures and never throws a
    // standard exception; one that gets past a job must not end the add-on.
    if (const std::shared_ptr<jellyfin::JellyfinClient> current = client.Get())
    {
      try
      {
        job(*current);
      }
      catch (const std::exception& e)
      {
        utilities::Logger::Log(utilities::LEVEL_ERROR, "%s - A playback report failed: %s",
                               __func__, e.what());
      }
    }
    {
      sync::MutexLock lock(mutex);
      running = false;
    }
    changed.NotifyAll();
  }
}

ReportQueue::Hold::Hold(ReportQueue& heldQueue) : queue(heldQueue)
{
  sync::MutexLock lock(queue.mutex);
  // Counted, so holds may overlap: with two alive, the end of one leaves 1 and jobs still wait.
  ++queue.holds;
}

ReportQueue::Hold::~Hold()
{
  {
    sync::MutexLock lock(queue.mutex);
    --queue.holds;
  }
  queue.changed.NotifyAll();
}

} // namespace orvane::playback
