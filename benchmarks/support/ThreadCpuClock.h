// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <chrono>
#include <ctime>

namespace nivra::bench
{

// Thread CPU time: a ratio of two such times depends little on what else runs on the machine.
struct ThreadCpuClock
{
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ThreadCpuClock>;
  static constexpr bool is_steady = true;
  static time_point now()
  {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
  }
};

inline double CpuSecondsSince(ThreadCpuClock::time_point start)
{
  return std::chrono::duration<double>(ThreadCpuClock::now() - start).count();
}

} // namespace nivra::bench
