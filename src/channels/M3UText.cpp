// SPDX-License-Identifier: GPL-2.0-or-later
#include "M3UText.h"

namespace orvane::m3u
{

std::string_view Trim(std::string_view text)
{
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos)
    return {};
  const size_t end = text.find_last_not_of(" \t\r\n");
  if (end == std::string_view::npos || end < begin)
    return {};
  return text.substr(begin, end - begin + 1);
}

void LowerCaseInPlace(std::string& text)
{
  for (char& c : text)
  {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
}

std::string LowerCase(std::string_view text)
{
  std::string lower(text);
  LowerCaseInPlace(lower);
  return lower;
}

std::string_view ValueAt(std::string_view line, size_t start, bool unquotedRunsToLineEnd)
{
  if (start >= line.size())
    return {};
  if (line[start] == '"')
  {
    const size_t close = line.find('"', start + 1);
    return line.substr(start + 1, close == std::string_view::npos ? std::string_view::npos
                                                                  : close - start - 1);
  }
  if (unquotedRunsToLineEnd)
    return line.substr(start);
  const size_t space = line.find(' ', start);
  return line.substr(start,
                     space == std::string_view::npos ? std::string_view::npos : space - start);
}

} // namespace orvane::m3u
