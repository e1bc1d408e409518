// SPDX-License-Identifier: GPL-2.0-or-later
#include "Logger.h"

#include <kodi/tools/StringUtils.h>

#include <cstdarg>

namespace orvane::utilities
{

// Formats printf-style messages and hands them to one replaceable sink; the sink starts as an
// empty function, so Log can call it before SetImplementation has run.
Logger::Logger() : implementation([](LogLevel, const char*) {})
{
}

Logger& Logger::GetInstance()
{
  static Logger instance;
  return instance;
}

void Logger::SetImplementation(Implementation newImplementation)
{
  implementation = std::move(newImplementation);
}

void Logger::SetPrefix(const std::string& newPrefix)
{
  prefix = newPrefix;
}

void Logger::Log(LogLevel level, const char* format, ...)
{
  Logger& logger = GetInstance();
  const std::string prefix = logger.prefix;
  // The prefix goes into the format, not the result, so the arguments match only while it holds no
  // conversion of its own.
  const std::string fullFormat = prefix.empty() ? std::string(format) : prefix + " - " + format;

  va_list args;
  va_start(args, format);
  const std::string message = kodi::tools::StringUtils::FormatV(fullFormat.c_str(), args);
  va_end(args);

  logger.implementation(level, message.c_str());
}

} // namespace orvane::utilities
