// SPDX-License-Identifier: GPL-2.0-or-later
#include "PoStrings.h"

#include <cstdlib>
#include <fstream>

namespace testhost
{

namespace
{

// The text between a line's first and last quote, with its escapes resolved.
std::string QuotedText(const std::string& line)
{
  const size_t first = line.find('"');
  const size_t last = line.rfind('"');
  std::string text;
  for (size_t i = first + 1; i < last; ++i)
  {
    // \n becomes a line break; after any other backslash the next character is kept as it is, so
    // \" gives a plain quote.
    if (line[i] == '\\' && i + 1 < last)
    {
      ++i;
      text += line[i] == 'n' ? '\n' : line[i];
    }
    else
    {
      text += line[i];
    }
  }
  return text;
}

} // namespace

std::map<long, std::string> ReadPoStrings(const std::string& poFile)
{
  std::ifstream in(poFile);
  std::string line;
  long id = -1;
  std::map<long, std::string> loaded;
  while (std::getline(in, line))
  {
    // The prefix is 10 characters long, and atol stops at the closing quote: "#30001" gives 30001.
    if (line.rfind("msgctxt \"#", 0) == 0)
      id = std::atol(line.c_str() + 10);
    else if (line.rfind("msgid ", 0) == 0 && id >= 0)
    {
      loaded[id] = QuotedText(line);
      // Each number serves one msgid, so entries without a numbered msgctxt are skipped.
      id = -1;
    }
  }
  return loaded;
}

} // namespace testhost
