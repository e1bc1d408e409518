// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <ctime>
#include <functional>
#include <string>

namespace orvane::catchup
{

// The moments a catch-up URL template is filled with, in Unix seconds.
struct PlaceholderTimes
{
  time_t start = 0;
  time_t end = 0;
  time_t now = 0;
  long long duration = 0;
  long long offset = 0;
};

// Fills the placeholders of catch-up URL templates: date parts "{Y}" to "{S}" (every
// occurrence), Unix times, durations and offsets ("{utc}", "${start}", "{duration:60}", ...) and
// strftime-like times ("{utc:Y-m-d}", ...), once each; a time format longer than 64 characters is
// left as it is. Broken-down times are local times in the given zone. "{catchup-id}" is never
// filled. Linear in the template's length, and so is the text filled.
class CatchupUrlFormatter
{
public:
  explicit CatchupUrlFormatter(std::function<std::tm(time_t)> localTime);

  std::string FillAll(std::string text, const PlaceholderTimes& times) const;
  // Only the placeholders of "now": "{lutc}", "${now}", "${timestamp}" and their formatted forms.
  std::string FillNow(std::string text, time_t now) const;

private:
  std::string Strftime(const std::string& format, time_t time) const;
  void FillDateParts(std::string& text, time_t start) const;
  void FillFormatted(std::string& text, const std::string& name, time_t time) const;

  std::function<std::tm(time_t)> localTime;
};

} // namespace orvane::catchup
