// SPDX-License-Identifier: GPL-2.0-or-later
#include "StreamUtils.h"

#include "WebUtils.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace orvane::utilities
{
namespace
{

// Classifies a stream from its URL and MIME type, maps the resulting type to manifest and MIME
// names, and appends request headers to URLs in Kodi's "url|name=value&name=value" form.
// GetStreamType tests in order and the first match wins, so a URL marker can outrank a
// contradicting MIME type. The two name lookups answer "" for types they do not list, such as
// OTHER.
bool Contains(const std::string& text, const char* part)
{
  return text.find(part) != std::string::npos;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](unsigned char x, unsigned char y)
                                            { return std::tolower(x) == std::tolower(y); });
}

// True when one of the '&'-separated options of Kodi's header part is named name, in any letter
// case, as header names have none.
bool HasOption(std::string_view options, std::string_view name)
{
  size_t begin = 0;
  // The last option ends at size(), so begin then becomes size() + 1 and the loop stops: for
  // "a=1&b=2" begin runs 0, 4, 8 against a size of 7.
  while (begin <= options.size())
  {
    const size_t end = std::min(options.find('&', begin), options.size());
    const std::string_view option = options.substr(begin, end - begin);
    if (EqualsIgnoringCase(option.substr(0, option.find('=')), name))
      return true;
    begin = end + 1;
  }
  return false;
}

} // namespace

StreamType StreamUtils::GetStreamType(const std::string& url, const std::string& mimeType,
                                      bool isCatchupTsStream)
{
  // Goes first because a plugin URL may carry another address, with its ".m3u8", among its
  // parameters.
  if (url.rfind("plugin://", 0) == 0)
    return StreamType::PLUGIN;
  if (Contains(url, ".m3u8") || mimeType == "application/vnd.apple.mpegurl" ||
      mimeType == "application/x-mpegURL")
    return StreamType::HLS;
  if (Contains(url, ".mpd") || mimeType == "application/dash+xml")
    return StreamType::DASH;
  // Names with ".ismv" or ".isma" contain ".ism" too, so without the exclusions those URLs would
  // count as smooth streaming.
  if (Contains(url, ".ism") && !Contains(url, ".ismv") && !Contains(url, ".isma"))
    return StreamType::SMOOTH_STREAMING;
  if (mimeType == "video/mp2t" || isCatchupTsStream)
    return StreamType::TS;
  return mimeType.empty() ? StreamType::OTHER : StreamType::UNRECOGNISED_MIME_TYPE;
}

std::string StreamUtils::GetManifestType(const StreamType& type)
{
  switch (type)
  {
  case StreamType::HLS:
    return "hls";
  case StreamType::DASH:
    return "mpd";
  case StreamType::SMOOTH_STREAMING:
    return "ism";
  default:
    return "";
  }
}

std::string StreamUtils::GetMimeType(const StreamType& type)
{
  switch (type)
  {
  case StreamType::HLS:
    return "application/x-mpegURL";
  case StreamType::DASH:
    return "application/dash+xml";
  case StreamType::SMOOTH_STREAMING:
    return "application/vnd.ms-sstr+xml";
  case StreamType::TS:
    return "video/mp2t";
  default:
    return "";
  }
}

std::string StreamUtils::AddHeaderToStreamUrl(const std::string& url, const std::string& headerName,
                                              const std::string& headerValue)
{
  const size_t bar = url.find('|');
  // A header already present wins, whatever its value: "a.ts|user-agent=x" stays unchanged when
  // "User-Agent" is added.
  if (bar != std::string::npos && HasOption(std::string_view(url).substr(bar + 1), headerName))
    return url;
  return url + (bar == std::string::npos ? "|" : "&") + HeaderOption(headerName, headerValue);
}

std::string StreamUtils::HeaderOption(const std::string& headerName, const std::string& headerValue)
{
  return headerName + "=" + WebUtils::UrlEncode(headerValue);
}

} // namespace orvane::utilities
