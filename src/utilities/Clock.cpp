// SPDX-License-Identifier: GPL-2.0-or-later
#include "utilities/Clock.h"

#include <thread>

namespace orvane::utilities
{

// Provides the time, and pauses that another thread can end: Sleep with a signal blocks in
// WaitFor, which Raise wakes through the condition variable, while Sleep without one waits out its
// duration.
void StopSignal::Raise()
{
  {
    // Set under the mutex, the flag cannot change between a waiter's check and its sleep, which
    // would lose the wake-up.
    sync::MutexLock lock(mutex);
    isRaised = true;
  }
  raised.NotifyAll();
}

bool StopSignal::IsRaised() const
{
  sync::MutexLock lock(mutex);
  return isRaised;
}

bool StopSignal::WaitFor(std::chrono::milliseconds duration) const
{
  sync::MutexLock lock(mutex);
  return raised.WaitFor(mutex, duration, [this]() REQUIRES(mutex) { return isRaised; });
}

std::chrono::system_clock::time_point Clock::Now() const
{
  return std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point Clock::Steady() const
{
  return std::chrono::steady_clock::now();
}

std::tm Clock::LocalTime(time_t time) const
{
  std::tm parts{};
  localtime_r(&time, &parts);
  return parts;
}

bool Clock::Sleep(std::chrono::milliseconds duration, const StopSignal* stop) const
{
  if (stop)
    return !stop->WaitFor(duration);
  std::this_thread::sleep_for(duration);
  return true;
}

std::shared_ptr<const Clock> Clock::System()
{
  static const auto system = std::make_shared<const Clock>();
  return system;
}

} // namespace orvane::utilities
