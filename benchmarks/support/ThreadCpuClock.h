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

// CPU time of the whole process, for work that the code under test spreads over threads of its
// own (the guide's background fetches).
inline double ProcessCpuSeconds()
{
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace nivra::bench
