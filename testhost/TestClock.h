// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "utilities/Clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace testhost
{

// The add-on's clock in tests: the time stands at the given instant (until a test moves it; the
// monotonic time moves with Advance alone, as a wall clock set by hand leaves it), the
// local time zone is UTC plus a fixed offset, and every pause is recorded and waited out a
// thousand times faster, so that a stop still ends it and threads that pause between rounds
// neither spin nor hold a test up.
class TestClock : public orvane::utilities::Clock
{
public:
  using TimePoint = std::chrono::system_clock::time_point;

  explicit TestClock(TimePoint now, int utcOffsetSeconds = 0)
      : now(now), utcOffsetSeconds(utcOffsetSeconds)
  {
  }

  static std::shared_ptr<TestClock> At(time_t now, int utcOffsetSeconds = 0)
  {
    return std::make_shared<TestClock>(std::chrono::system_clock::from_time_t(now),
                                       utcOffsetSeconds);
  }
  static std::shared_ptr<TestClock> At(TimePoint now) { return std::make_shared<TestClock>(now); }

  TimePoint Now() const override
  {
    std::lock_guard<std::mutex> lock(mutex);
    return now;
  }

  std::chrono::steady_clock::time_point Steady() const override
  {
    std::lock_guard<std::mutex> lock(mutex);
    return steady;
  }

  std::tm LocalTime(time_t time) const override
  {
    const time_t local = time + utcOffsetSeconds;
    std::tm parts{};
    gmtime_r(&local, &parts);
    return parts;
  }

  bool Sleep(std::chrono::milliseconds duration,
             const orvane::utilities::StopSignal* stop) const override
  {
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> lock(mutex);
      pauses.push_back(duration);
      action = onPause;
    }
    if (action)
      action();
    const auto scaled =
        std::chrono::duration_cast<std::chrono::milliseconds>(duration / speedUp.load());
    if (stop)
      return !stop->WaitFor(scaled);
    std::this_thread::sleep_for(scaled);
    return true;
  }

  // Pauses are then waited out in full, as on a device.
  void WaitPausesInFull() { speedUp = 1; }
  void SetNow(time_t time)
  {
    std::lock_guard<std::mutex> lock(mutex);
    now = std::chrono::system_clock::from_time_t(time);
  }
  void Advance(std::chrono::seconds seconds)
  {
    std::lock_guard<std::mutex> lock(mutex);
    now += seconds;
    steady += seconds;
  }
  // Runs at every pause, before it is waited out: something that happens while the add-on waits.
  void OnPause(std::function<void()> action)
  {
    std::lock_guard<std::mutex> lock(mutex);
    onPause = std::move(action);
  }
  std::vector<std::chrono::milliseconds> Pauses() const
  {
    std::lock_guard<std::mutex> lock(mutex);
    return pauses;
  }
  void ClearPauses()
  {
    std::lock_guard<std::mutex> lock(mutex);
    pauses.clear();
  }

private:
  mutable std::mutex mutex;
  TimePoint now;
  // Far from the epoch: no monotonic instant a test reaches is the zero some code takes for none.
  std::chrono::steady_clock::time_point steady{std::chrono::hours(24)};
  const int utcOffsetSeconds;
  mutable std::vector<std::chrono::milliseconds> pauses;
  std::function<void()> onPause;
  std::atomic<int> speedUp{1000};
};

} // namespace testhost
