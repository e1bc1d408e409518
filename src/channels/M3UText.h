// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace orvane::m3u
{

// Removes leading spaces and tabs and trailing spaces, tabs, '\r' and '\n'.
std::string_view Trim(std::string_view text);
// Lower-cases the ASCII letters A to Z only; every other byte stays.
constexpr char Fold(char c)
{
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// Equal texts after Fold.
bool EqualsFolded(std::string_view a, std::string_view b);

// The value that starts at position start of a line, just after its key. A value in double
// quotes runs to the next quote (or the line's end); an unquoted one to the next space (or the
// end), or to the line's end when unquotedRunsToLineEnd. Values are not trimmed.
std::string_view ValueAt(std::string_view line, size_t start, bool unquotedRunsToLineEnd);

// The values of attribute keys such as "tvg-name=" in a playlist line, found in one pass over its
// '=' characters: values[i] receives the value of keys[i], or "" when the key is missing. A key's
// first occurrence anywhere in the line counts (a plain, case-sensitive substring match), and
// only "group-title=" takes the rest of the line as an unquoted value. Every key ends with '='.
template <size_t N>
void FindAttributes(std::string_view line, const std::string_view (&keys)[N],
                    std::string_view (&values)[N])
{
  // A key ends with '=', so its first occurrence ends at the first '=' that it precedes.
  bool found[N] = {};
  size_t missing = N;
  for (std::string_view& value : values)
    value = {};
  for (size_t equals = line.find('='); equals != std::string_view::npos && missing > 0;
       equals = line.find('=', equals + 1))
  {
    const size_t end = equals + 1;
    for (size_t i = 0; i < N; ++i)
    {
      const std::string_view& key = keys[i];
      // The characters before '=' and at the key's start rule out most keys without a call.
      if (found[i] || key.size() > end || line[equals - 1] != key[key.size() - 2] ||
          line[end - key.size()] != key[0] || line.compare(end - key.size(), key.size(), key) != 0)
        continue;
      found[i] = true;
      --missing;
      values[i] = ValueAt(line, end, key == "group-title=");
    }
  }
}

} // namespace orvane::m3u
