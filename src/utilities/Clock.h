// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "sync/Mutex.h"

#include <chrono>
#include <ctime>
#include <memory>

namespace orvane::utilities
{

// A flag that ends waits early: raised when the instance stops, so that no pause outlives it.
class StopSignal
{
public:
  void Raise();
  bool IsRaised() const;
  // Waits up to duration; true when the signal is (or becomes) raised.
  bool WaitFor(std::chrono::milliseconds duration) const;

private:
  mutable sync::Mutex mutex;
  mutable sync::CondVar raised;
  bool isRaised GUARDED_BY(mutex) = false;
};

// Everything the add-on asks of time: the wall clock, the monotonic clock, the device's time zone
// and pauses. The
// instance passes one to every component it builds; tests pass one that is fixed and records
// the pauses instead of waiting them out. Thread-safe.
class Clock
{
public:
  virtual ~Clock() = default;

  virtual std::chrono::system_clock::time_point Now() const;
  // Time that only goes forward, whatever the wall clock does: for how long something lasted.
  virtual std::chrono::steady_clock::time_point Steady() const;
  // Now() in Unix seconds.
  time_t NowSeconds() const { return std::chrono::system_clock::to_time_t(Now()); }
  // The broken-down local time of the device (catch-up URLs are written in it).
  virtual std::tm LocalTime(time_t time) const;
  // Waits for duration, or until stop (when given) is raised; false when stop cut it short.
  virtual bool Sleep(std::chrono::milliseconds duration, const StopSignal* stop = nullptr) const;

  // The device's own clock.
  static std::shared_ptr<const Clock> System();
};

} // namespace orvane::utilities
