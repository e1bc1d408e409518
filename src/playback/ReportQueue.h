// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "sync/Mutex.h"

#include <chrono>
#include <deque>
#include <functional>
#include <thread>

namespace orvane::jellyfin
{
class JellyfinClient;
class SharedClient;
} // namespace orvane::jellyfin

namespace orvane::playback
{

// The server's playback reports and stream closes that no player waits for, sent one after
// another in the order they were posted, on a worker thread of its own: a channel switch hands
// Kodi the new stream without waiting for the old one's stop report or the new one's start. No
// job starts while a resolution holds the queue, nor while the queue is deferred for a player
// that starts, so that only the resolution's own requests stand between Kodi's call and the
// player's first request for the new stream. Jobs not started when the queue goes are dropped: the
// streams they would have closed keep their pending copies, which a later connection closes.
// The client holder must outlive the queue.
class ReportQueue
{
public:
  using Job = std::function<void(jellyfin::JellyfinClient&)>;

  explicit ReportQueue(const jellyfin::SharedClient& client);
  ~ReportQueue();
  ReportQueue(const ReportQueue&) = delete;
  ReportQueue& operator=(const ReportQueue&) = delete;

  void Post(Job job);
  // Waits until every job posted so far is done, or the deadline passed; true when done.
  bool WaitUntilDone(std::chrono::steady_clock::time_point deadline);

  // Jobs wait from now on until Resume (one already running finishes): a new stream's player
  // gets the connection to itself while it starts.
  void Defer();
  void Resume();

  // While one lives, jobs wait (one already running finishes).
  class Hold
  {
  public:
    explicit Hold(ReportQueue& queue);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

  private:
    ReportQueue& queue;
  };

private:
  void Run();

  const jellyfin::SharedClient& client;
  sync::Mutex mutex;
  sync::CondVar changed;
  std::deque<Job> jobs GUARDED_BY(mutex);
  int holds GUARDED_BY(mutex) = 0;
  bool deferred GUARDED_BY(mutex) = false;
  bool running GUARDED_BY(mutex) = false; // a job is being sent
  bool ending GUARDED_BY(mutex) = false;
  std::thread worker; // last: starts once the members it reads are there
};

} // namespace orvane::playback
