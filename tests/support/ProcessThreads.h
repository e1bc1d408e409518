// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <fstream>
#include <string>
#include <thread>

namespace nivra::test
{

// Threads of this process, as the system counts them; -1 when it cannot tell. ThreadSanitizer
// starts a helper thread along with the first thread of a process, so one is started (and
// joined) before the first count.
inline int ThreadCount()
{
  static const bool helperStarted = []
  {
    std::thread([] {}).join();
    return true;
  }();
  static_cast<void>(helperStarted);
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0)
      return std::stoi(line.substr(8));
  return -1;
}

} // namespace nivra::test
