// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>
#include <string>

namespace orvane::utilities
{

enum LogLevel : int
{
  LEVEL_DEBUG = 0,
  LEVEL_INFO = 1,
  LEVEL_WARNING = 2,
  LEVEL_ERROR = 3,
  LEVEL_FATAL = 4,
};

// Process-wide log front end. Until a sink is installed (by the add-on's Create), messages are
// formatted and dropped. SetImplementation and SetPrefix are called once, before any thread
// other than Kodi's creating thread logs, so Log reads them without a lock.
class Logger
{
public:
  using Implementation = std::function<void(LogLevel level, const char* message)>;

  static Logger& GetInstance();

  void SetImplementation(Implementation implementation);
  void SetPrefix(const std::string& prefix);

  // printf-style; by convention the first argument is the calling function's name.
  static void Log(LogLevel level, const char* format, ...)
#ifdef __GNUC__
      __attribute__((format(printf, 2, 3)))
#endif
      ;

private:
  Logger();

  Implementation implementation;
  std::string prefix;
};

} // namespace orvane::utilities
