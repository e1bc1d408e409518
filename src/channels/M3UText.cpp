// SPDX-License-Identifier: GPL-2.0-or-later
#include "M3UText.h"

namespace orvane::m3u
{

std::string_view Trim(std::string_view text)
{
  // Plain loops: the library's searches for a set of characters cost a call per character.
  size_t begin = 0;
  while (begin < text.size() && (text[begin] == ' ' || text[begin] == '\t'))
    ++begin;
  size_t end = text.size();
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' ||
                         text[end - 1] == '\n'))
    --end;
  return text.substr(begin, end - begin);
}

bool EqualsFolded(std::string_view a, std::string_view b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
  {
    if (Fold(a[i]) != Fold(b[i]))
      return false;
  }
  return true;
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
