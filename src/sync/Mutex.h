// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "sync/ThreadAnnotations.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvane::sync
{

// A plain mutex the Clang build knows as a lock, so that GUARDED_BY and REQUIRES can name it.
class CAPABILITY("mutex") Mutex
{
public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex.lock(); }
  void Unlock() RELEASE() { mutex.unlock(); }

private:
  friend class CondVar;
  std::mutex mutex;
};

// Holds a mutex from its construction to the end of its scope.
class SCOPED_CAPABILITY MutexLock
{
public:
  explicit MutexLock(Mutex& toLock) ACQUIRE(toLock) : mutex(toLock) { mutex.Lock(); }
  ~MutexLock() RELEASE() { mutex.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

private:
  Mutex& mutex;
};

// A MutexLock that can let go of its mutex for a while (a request made in the middle of a locked
// scope) and take it again; releases it at the end of its scope when held.
class SCOPED_CAPABILITY RelockableMutexLock
{
public:
  explicit RelockableMutexLock(Mutex& toLock) ACQUIRE(toLock) : mutex(toLock) { mutex.Lock(); }
  ~RelockableMutexLock() RELEASE()
  {
    if (locked)
      mutex.Unlock();
  }
  RelockableMutexLock(const RelockableMutexLock&) = delete;
  RelockableMutexLock& operator=(const RelockableMutexLock&) = delete;

  void Unlock() RELEASE()
  {
    mutex.Unlock();
    locked = false;
  }
  void Lock() ACQUIRE()
  {
    mutex.Lock();
    locked = true;
  }

private:
  Mutex& mutex;
  bool locked = true;
};

// A condition variable waited on with a Mutex held. A predicate reading guarded members states
// the lock it runs under: [this]() REQUIRES(mutex) { return done; }.
class CondVar
{
public:
  // Waits until done() is true.
  template <typename Predicate> void Wait(Mutex& mutex, Predicate done) REQUIRES(mutex)
  {
    WithLock(mutex, [&](std::unique_lock<std::mutex>& lock) { condition.wait(lock, done); });
  }

  // Waits until done() is true or the time passed; done()'s last answer.
  template <typename Predicate, typename Rep, typename Period>
  bool WaitFor(Mutex& mutex, std::chrono::duration<Rep, Period> time, Predicate done)
      REQUIRES(mutex)
  {
    return WaitUntil(mutex, std::chrono::steady_clock::now() + time, done);
  }

  // Waits until done() is true or the deadline passed; done()'s last answer.
  template <typename Predicate, typename Clock, typename Duration>
  bool WaitUntil(Mutex& mutex, std::chrono::time_point<Clock, Duration> deadline, Predicate done)
      REQUIRES(mutex)
  {
    bool result = false;
    WithLock(mutex, [&](std::unique_lock<std::mutex>& lock)
             { result = condition.wait_until(lock, deadline, done); });
    return result;
  }

  void NotifyOne() { condition.notify_one(); }
  void NotifyAll() { condition.notify_all(); }

private:
  // Lends the held mutex to the standard condition variable for one wait; the analysis cannot
  // see that the wait gives it back locked.
  template <typename Wait>
  void WithLock(Mutex& mutex, Wait wait) REQUIRES(mutex) NO_THREAD_SAFETY_ANALYSIS
  {
    std::unique_lock<std::mutex> lock(mutex.mutex, std::adopt_lock);
    wait(lock);
    lock.release();
  }

  std::condition_variable condition;
};

} // namespace orvane::sync
