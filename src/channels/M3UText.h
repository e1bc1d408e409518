// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace orvane::channels
{

// Removes leading spaces and tabs and trailing spaces, tabs, '\r' and '\n'. Plain loops in the
// header: the library's searches for a set of characters cost a call per character, and a call
// of its own costs more than the few bytes most values have to skip.
inline std::string_view Trim(std::string_view text)
{
  size_t begin = 0;
  while (begin < text.size() && (text[begin] == ' ' || text[begin] == '\t'))
    ++begin;
  size_t end = text.size();
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' ||
                         text[end - 1] == '\n'))
    --end;
  return text.substr(begin, end - begin);
}
// Lower-cases the ASCII letters A to Z only; every other byte stays.
constexpr char Fold(char c)
{
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// Fold on every byte of the text, eight bytes a step.
void FoldInPlace(char* text, size_t size);
// Equal texts after Fold.
bool EqualsFolded(std::string_view a, std::string_view b);
// How often the bytes appear in the text, without overlaps; bytes must not be empty.
size_t CountOf(std::string_view text, std::string_view bytes);
// Whether the bytes at here are these, all of them readable. Compared in place a word at a time,
// the last word overlapping the one before it: the playlist's keys and prefixes are short, where a
// library call would cost more than the bytes.
inline bool SameBytes(const char* here, std::string_view bytes)
{
  const char* wanted = bytes.data();
  const size_t size = bytes.size();
  const auto sameWord = [&](size_t offset, auto word)
  {
    decltype(word) wantedWord;
    std::memcpy(&word, here + offset, sizeof word);
    std::memcpy(&wantedWord, wanted + offset, sizeof word);
    return word == wantedWord;
  };
  if (size > 24)
  {
    for (size_t offset = 0; offset + 8 < size; offset += 8)
    {
      if (!sameWord(offset, uint64_t{}))
        return false;
    }
    return sameWord(size - 8, uint64_t{});
  }
  // Keys and prefixes are 8 to 24 bytes long: two or three words, without a loop.
  if (size >= 8)
    return sameWord(size - 8, uint64_t{}) && sameWord(0, uint64_t{}) &&
           (size <= 16 || sameWord(8, uint64_t{}));
  if (size >= 4)
    return sameWord(0, uint32_t{}) && sameWord(size - 4, uint32_t{});
  for (size_t i = 0; i < size; ++i)
  {
    if (here[i] != wanted[i])
      return false;
  }
  return true;
}
// Whether the text at position at holds these bytes.
inline bool HoldsAt(std::string_view text, size_t at, std::string_view bytes)
{
  return at <= text.size() && text.size() - at >= bytes.size() &&
         SameBytes(text.data() + at, bytes);
}

// Each line of a playlist text, without its line end ("\n" or "\r\n"); empty lines are skipped.
// A visit that answers a bool ends the walk with false.
template <typename Visit> void ForEachLine(std::string_view text, Visit&& visit)
{
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end)
  {
    const auto* newline =
        static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    const char* const lineEnd = newline ? newline : end;
    std::string_view line(at, static_cast<size_t>(lineEnd - at));
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (!line.empty())
    {
      if constexpr (std::is_same_v<std::invoke_result_t<Visit, std::string_view>, bool>)
      {
        if (!visit(line))
          return;
      }
      else
        visit(line);
    }
    at = lineEnd + 1;
  }
}

constexpr std::string_view EXTINF = "#EXTINF";
constexpr std::string_view KODIPROP = "#KODIPROP:";
constexpr std::string_view EXTVLCOPT_DASHES = "#EXTVLCOPT--";
constexpr std::string_view EXTVLCOPT = "#EXTVLCOPT:";
constexpr std::string_view EXTGRP = "#EXTGRP:";

enum class LineKind
{
  URL, // any line that is no comment: an entry's stream
  EXTINF,
  KODIPROP,
  EXTVLCOPT_DASHES,
  EXTVLCOPT,
  EXTGRP,
  OTHER,
};
// What a line that is not empty is, by its first bytes. Most lines are URLs or start "#E" or
// "#K": the rest of the tests is spared them.
inline LineKind KindOf(std::string_view line)
{
  if (line.front() != '#')
    return line.front() == '\0' ? LineKind::OTHER : LineKind::URL;
  if (line.size() < 2)
    return LineKind::OTHER;
  if (line[1] == 'K')
    return HoldsAt(line, 0, KODIPROP) ? LineKind::KODIPROP : LineKind::OTHER;
  if (line[1] != 'E')
    return LineKind::OTHER;
  if (HoldsAt(line, 0, EXTINF))
    return LineKind::EXTINF;
  if (HoldsAt(line, 0, EXTVLCOPT_DASHES))
    return LineKind::EXTVLCOPT_DASHES;
  if (HoldsAt(line, 0, EXTVLCOPT))
    return LineKind::EXTVLCOPT;
  if (HoldsAt(line, 0, EXTGRP))
    return LineKind::EXTGRP;
  return LineKind::OTHER;
}

// The value that starts at position start of a line, just after its key. A value in double
// quotes runs to the next quote (or the line's end); an unquoted one to the next space (or the
// end), or to the line's end when unquotedRunsToLineEnd. Values are not trimmed. Inline: a line
// has several, and the call would cost more than finding most of them.
inline std::string_view ValueAt(std::string_view line, size_t start, bool unquotedRunsToLineEnd)
{
  if (start >= line.size())
    return {};
  const char* const from = line.data() + start;
  const size_t left = line.size() - start;
  if (*from == '"')
  {
    const auto* close = static_cast<const char*>(std::memchr(from + 1, '"', left - 1));
    return {from + 1, close ? static_cast<size_t>(close - from - 1) : left - 1};
  }
  if (unquotedRunsToLineEnd)
    return {from, left};
  const auto* space = static_cast<const char*>(std::memchr(from, ' ', left));
  return {from, space ? static_cast<size_t>(space - from) : left};
}

// Attribute keys such as "tvg-name=", each ending with '=', with the keys each byte may end (the
// byte before the '='), so that a search tries only those at each '=' of a line. At most 32.
template <size_t N> struct AttributeKeys
{
  static_assert(N <= 32);
  constexpr explicit AttributeKeys(const std::string_view (&list)[N])
  {
    for (size_t i = 0; i < N; ++i)
    {
      keys[i] = list[i];
      endingIn[static_cast<unsigned char>(list[i][list[i].size() - 2])] |= uint32_t{1} << i;
      if (list[i] == "group-title=")
        unquotedToLineEnd |= uint32_t{1} << i;
    }
  }

  std::string_view keys[N] = {};
  uint32_t endingIn[256] = {};
  uint32_t unquotedToLineEnd = 0; // the keys whose unquoted value is the rest of the line
};

// The values of the keys in a playlist line, found in one pass over its '=' characters:
// values[i] receives the value of keys.keys[i], or "" when the key is missing. A key's first
// occurrence anywhere in the line counts (a plain, case-sensitive substring match), and only
// "group-title=" takes the rest of the line as an unquoted value.
template <size_t N>
void FindAttributes(std::string_view line, const AttributeKeys<N>& keys,
                    std::string_view (&values)[N])
{
  // A key ends with '=', so its first occurrence ends at the first '=' that it precedes.
  uint32_t missing = N == 32 ? ~uint32_t{0} : (uint32_t{1} << N) - 1;
  for (std::string_view& value : values)
    value = {};
  const char* const first = line.data();
  const char* const last = first + line.size();
  for (const char* at = first; missing != 0 && at < last; ++at)
  {
    at = static_cast<const char*>(std::memchr(at, '=', static_cast<size_t>(last - at)));
    if (!at)
      break;
    const size_t equals = static_cast<size_t>(at - first);
    if (equals == 0)
      continue;
    const size_t end = equals + 1;
    for (uint32_t candidates =
             keys.endingIn[static_cast<unsigned char>(line[equals - 1])] & missing;
         candidates != 0; candidates &= candidates - 1)
    {
      const unsigned i = static_cast<unsigned>(__builtin_ctz(candidates));
      const std::string_view& key = keys.keys[i];
      if (key.size() > end || !SameBytes(first + end - key.size(), key))
        continue;
      missing &= ~(uint32_t{1} << i);
      values[i] = ValueAt(line, end, (keys.unquotedToLineEnd >> i) & 1);
    }
  }
}

} // namespace orvane::channels
