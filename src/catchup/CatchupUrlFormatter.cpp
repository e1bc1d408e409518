// SPDX-License-Identifier: GPL-2.0-or-later
#include "CatchupUrlFormatter.h"

#include <cctype>
#include <vector>

namespace orvane::catchup
{
namespace
{

// The placeholders of "now", as numbers and (without their closing part) as formatted times.
const char* const NOW_NUMBERS[] = {"{lutc}", "${now}", "${timestamp}"};
const char* const NOW_FORMATTED[] = {"{lutc", "${now", "${timestamp"};
// The longest time format filled ("Y-m-d:H-M" has 9 characters): the text strftime writes, and
// the buffer it needs, grow with the format, and a template is a playlist's text of any length.
constexpr size_t MAX_FORMAT_LENGTH = 64;

// Built anew in one pass: replacing in place moves the rest of the text at every occurrence.
void ReplaceAll(std::string& text, const std::string& placeholder, const std::string& value)
{
  size_t at = text.find(placeholder);
  if (at == std::string::npos)
    return;
  std::string filled;
  filled.reserve(text.size());
  size_t copied = 0;
  for (; at != std::string::npos; at = text.find(placeholder, copied))
  {
    filled.append(text, copied, at - copied);
    filled += value;
    copied = at + placeholder.size();
  }
  filled.append(text, copied);
  text = std::move(filled);
}

void ReplaceFirst(std::string& text, const std::string& placeholder, long long value)
{
  const size_t at = text.find(placeholder);
  if (at != std::string::npos)
    text.replace(at, placeholder.size(), std::to_string(value));
}

// The last "{name:K}" (K: digits) of the text, or "" when there is none.
std::string LastDividedPlaceholder(const std::string& text, const std::string& name)
{
  const std::string opening = "{" + name + ":";
  size_t lastBegin = std::string::npos;
  size_t lastEnd = 0;
  for (size_t at = text.find(opening); at != std::string::npos; at = text.find(opening, at))
  {
    const size_t digitsBegin = at + opening.size();
    at = digitsBegin;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
      ++at;
    if (at > digitsBegin && at < text.size() && text[at] == '}')
    {
      lastBegin = digitsBegin - opening.size();
      lastEnd = ++at;
    }
  }
  return lastBegin == std::string::npos ? std::string()
                                        : text.substr(lastBegin, lastEnd - lastBegin);
}

// "{name:K}": the first occurrence of the text of the last such placeholder becomes value / K
// (0 when negative); K = 0 leaves it as it is, and so does a K of more than 18 digits.
void FillDivided(std::string& text, const std::string& name, long long value)
{
  const std::string placeholder = LastDividedPlaceholder(text, name);
  const size_t digitsBegin = name.size() + 2;
  if (placeholder.empty() || placeholder.size() - 1 - digitsBegin > 18)
    return;
  const long long divisor = std::stoll(placeholder.substr(digitsBegin));
  if (divisor == 0)
    return;
  const long long quotient = value / divisor;
  ReplaceFirst(text, placeholder, quotient < 0 ? 0 : quotient);
}

} // namespace

CatchupUrlFormatter::CatchupUrlFormatter(std::function<std::tm(time_t)> zone)
    : localTime(std::move(zone))
{
}

std::string CatchupUrlFormatter::Strftime(const std::string& format, time_t time) const
{
  const std::tm parts = localTime(time);
  std::vector<char> buffer(256 + format.size() * 8);
  const size_t length = std::strftime(buffer.data(), buffer.size(), format.c_str(), &parts);
  return std::string(buffer.data(), length);
}

void CatchupUrlFormatter::FillDateParts(std::string& text, time_t start) const
{
  for (const char part : {'Y', 'm', 'd', 'H', 'M', 'S'})
  {
    const std::string placeholder = std::string("{") + part + "}";
    if (text.find(placeholder) != std::string::npos)
      ReplaceAll(text, placeholder, Strftime(std::string("%") + part, start));
  }
}

void CatchupUrlFormatter::FillFormatted(std::string& text, const std::string& name,
                                        time_t time) const
{
  const std::string opening = name + ":";
  const size_t at = text.find(opening);
  if (at == std::string::npos)
    return;
  const size_t formatBegin = at + opening.size();
  const size_t close = text.find('}', formatBegin);
  if (close == std::string::npos || close - formatBegin > MAX_FORMAT_LENGTH)
    return;
  std::string format;
  for (const char c : text.substr(formatBegin, close - formatBegin))
  {
    if (c == 'Y' || c == 'm' || c == 'd' || c == 'H' || c == 'M' || c == 'S')
      format += '%';
    format += c;
  }
  const std::string value = Strftime(format, time);
  if (!value.empty())
    text.replace(at, close + 1 - at, value);
}

std::string CatchupUrlFormatter::FillAll(std::string text, const PlaceholderTimes& times) const
{
  FillDateParts(text, times.start);

  ReplaceFirst(text, "{utc}", times.start);
  ReplaceFirst(text, "${start}", times.start);
  ReplaceFirst(text, "{utcend}", times.end);
  ReplaceFirst(text, "${end}", times.end);
  for (const char* placeholder : NOW_NUMBERS)
    ReplaceFirst(text, placeholder, times.now);
  ReplaceFirst(text, "${duration}", times.duration);
  ReplaceFirst(text, "{duration}", times.duration);
  ReplaceFirst(text, "${offset}", times.offset);

  FillDivided(text, "duration", times.duration);
  FillDivided(text, "offset", times.offset);

  FillFormatted(text, "{utc", times.start);
  FillFormatted(text, "${start", times.start);
  FillFormatted(text, "{utcend", times.end);
  FillFormatted(text, "${end", times.end);
  for (const char* name : NOW_FORMATTED)
    FillFormatted(text, name, times.now);
  return text;
}

std::string CatchupUrlFormatter::FillNow(std::string text, time_t now) const
{
  for (const char* placeholder : NOW_NUMBERS)
    ReplaceFirst(text, placeholder, now);
  for (const char* name : NOW_FORMATTED)
    FillFormatted(text, name, now);
  return text;
}

} // namespace orvane::catchup
