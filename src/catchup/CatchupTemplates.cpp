// SPDX-License-Identifier: GPL-2.0-or-later
#include "CatchupTemplates.h"

#include <algorithm>
#include <string_view>

namespace orvane::catchup
{
namespace
{

// A live URL split after its origin: "http[s]://" and a host, then "/" and the path.
struct OriginAndPath
{
  std::string_view origin;
  std::string_view path;
};

// False for a URL that is no http(s) URL with a host and a path, or that holds a line break.
bool SplitOrigin(std::string_view url, OriginAndPath& parts)
{
  const size_t schemeEnd = url.rfind("http://", 0) == 0 ? 7 : url.rfind("https://", 0) == 0 ? 8 : 0;
  if (schemeEnd == 0 || url.find_first_of("\r\n") != std::string_view::npos)
    return false;
  const size_t slash = url.find('/', schemeEnd);
  if (slash == std::string_view::npos || slash == schemeEnd)
    return false;
  parts.origin = url.substr(0, slash);
  parts.path = url.substr(slash + 1);
  return true;
}

// The last '=' of a path that is not its last character: a query "?name=value" (name and value
// not empty) starts at a '?' at least two characters before it. Found once, so that each '?'
// is tested in constant time.
size_t LastInnerEquals(std::string_view path)
{
  return path.size() < 2 ? std::string_view::npos : path.substr(0, path.size() - 1).rfind('=');
}

bool IsQueryAt(size_t questionMark, size_t lastInnerEquals)
{
  return lastInnerEquals != std::string_view::npos && lastInnerEquals >= questionMark + 2;
}

bool EndsWith(std::string_view text, std::string_view suffix)
{
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The stream type that path[0, end) ends with: "mpegts", ".m3u8" or "" for neither.
std::string_view StreamTypeBefore(std::string_view path, size_t end)
{
  for (const std::string_view type : {std::string_view("mpegts"), std::string_view(".m3u8")})
  {
    if (EndsWith(path.substr(0, end), type))
      return type;
  }
  return {};
}

// "<channel>/<list><type>[?query]" with type "mpegts" or ".m3u8" and a list without '/'. The
// latest end of the type wins (so the longest channel, then the longest list), as a greedy
// match would take it.
struct ListForm
{
  std::string_view channel;
  std::string_view list;
  std::string_view type;
  std::string_view query;
};

std::optional<ListForm> FindListForm(std::string_view path)
{
  const size_t lastInnerEquals = LastInnerEquals(path);
  // Candidate ends of the type: the path's end, then each '?' that starts a query, last first.
  for (size_t end = path.size(); end != std::string_view::npos;
       end = end == 0 ? std::string_view::npos : path.rfind('?', end - 1))
  {
    if (end != path.size() && !IsQueryAt(end, lastInnerEquals))
      continue;
    const std::string_view type = StreamTypeBefore(path, end);
    if (type.empty())
      continue;
    const size_t typeBegin = end - type.size();
    const size_t slash = typeBegin == 0 ? std::string_view::npos : path.rfind('/', typeBegin - 1);
    // An earlier end has no '/' before it either.
    if (slash == std::string_view::npos)
      return std::nullopt;
    return ListForm{path.substr(0, slash), path.substr(slash + 1, typeBegin - slash - 1), type,
                    path.substr(end)};
  }
  return std::nullopt;
}

// "<channel>/<file>[?query]" with a file without '?'. The last '/' whose file is followed by
// the path's end or by a query wins.
struct FileForm
{
  std::string_view channel;
  std::string_view query;
};

std::optional<FileForm> FindFileForm(std::string_view path)
{
  const size_t lastInnerEquals = LastInnerEquals(path);
  size_t firstQuestionMarkAfter = std::string_view::npos; // after the '/' looked at
  size_t searchedFrom = path.size();
  for (size_t slash = path.rfind('/'); slash != std::string_view::npos;
       slash = slash == 0 ? std::string_view::npos : path.rfind('/', slash - 1))
  {
    const size_t questionMark = path.substr(0, searchedFrom).find('?', slash);
    if (questionMark != std::string_view::npos)
      firstQuestionMarkAfter = questionMark;
    searchedFrom = slash;
    if (firstQuestionMarkAfter == std::string_view::npos ||
        IsQueryAt(firstQuestionMarkAfter, lastInnerEquals))
      return FileForm{path.substr(0, slash),
                      path.substr(std::min(firstQuestionMarkAfter, path.size()))};
  }
  return std::nullopt;
}

std::string Joined(std::string_view origin, std::string_view channel)
{
  return std::string(origin) + "/" + std::string(channel);
}

} // namespace

std::string CatchupTemplates::Shift(const std::string& url)
{
  return url + (url.find('?') == std::string::npos ? "?" : "&") + "utc={utc}&lutc={lutc}";
}

std::optional<GeneratedTemplate> CatchupTemplates::Flussonic(const std::string& url,
                                                             bool knownTsStream)
{
  OriginAndPath parts;
  if (!SplitOrigin(url, parts))
    return std::nullopt;
  if (const std::optional<ListForm> list = FindListForm(parts.path))
  {
    const std::string hostAndChannel = Joined(parts.origin, list->channel);
    const std::string query(list->query);
    GeneratedTemplate result;
    result.isTsStream = list->type == "mpegts";
    if (result.isTsStream)
      result.source = hostAndChannel + "/timeshift_abs-${start}.ts" + query;
    else if (list->list == "index")
      result.source = hostAndChannel + "/timeshift_rel-{offset:1}.m3u8" + query;
    else
      result.source =
          hostAndChannel + "/" + std::string(list->list) + "-timeshift_rel-{offset:1}.m3u8" + query;
    return result;
  }
  if (const std::optional<FileForm> file = FindFileForm(parts.path))
  {
    GeneratedTemplate result;
    result.isTsStream = knownTsStream;
    result.source =
        Joined(parts.origin, file->channel) +
        (knownTsStream ? "/timeshift_abs-${start}.ts" : "/timeshift_rel-{offset:1}.m3u8") +
        std::string(file->query);
    return result;
  }
  return std::nullopt;
}

std::optional<GeneratedTemplate> CatchupTemplates::XtreamCodes(const std::string& url)
{
  // "[live/]<user>/<password>/<id>[.m3u|.m3u8]", each part not empty, the id without '.'.
  OriginAndPath parts;
  if (!SplitOrigin(url, parts))
    return std::nullopt;
  std::string_view path = parts.path;
  if (std::count(path.begin(), path.end(), '/') == 3 && path.rfind("live/", 0) == 0)
    path.remove_prefix(5);
  const size_t firstSlash = path.find('/');
  const size_t secondSlash = path.find('/', firstSlash + 1);
  if (firstSlash == std::string_view::npos || secondSlash == std::string_view::npos ||
      path.find('/', secondSlash + 1) != std::string_view::npos)
    return std::nullopt;
  const std::string_view user = path.substr(0, firstSlash);
  const std::string_view password = path.substr(firstSlash + 1, secondSlash - firstSlash - 1);
  const std::string_view file = path.substr(secondSlash + 1);
  const size_t dot = file.find('.');
  const std::string_view id = file.substr(0, dot);
  std::string extension(dot == std::string_view::npos ? std::string_view() : file.substr(dot));
  if (user.empty() || password.empty() || id.empty() ||
      !(extension.empty() || extension == ".m3u" || extension == ".m3u8"))
    return std::nullopt;

  GeneratedTemplate result;
  if (extension.empty())
  {
    result.isTsStream = true;
    extension = ".ts";
  }
  result.source = std::string(parts.origin) + "/timeshift/" + std::string(user) + "/" +
                  std::string(password) + "/{duration:60}/{Y}-{m}-{d}:{H}-{M}/" + std::string(id) +
                  extension;
  return result;
}

} // namespace orvane::catchup
