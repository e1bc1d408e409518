// SPDX-License-Identifier: GPL-2.0-or-later
#include "StreamUtils.h"

#include "WebUtils.h"

namespace orvane::utilities
{
namespace
{

bool Contains(const std::string& text, const char* part)
{
  return text.find(part) != std::string::npos;
}

} // namespace

StreamType StreamUtils::GetStreamType(const std::string& url, const std::string& mimeType,
                                      bool isCatchupTsStream)
{
  if (url.rfind("plugin://", 0) == 0)
    return StreamType::PLUGIN;
  if (Contains(url, ".m3u8") || mimeType == "application/vnd.apple.mpegurl" ||
      mimeType == "application/x-mpegURL")
    return StreamType::HLS;
  if (Contains(url, ".mpd") || mimeType == "application/dash+xml")
    return StreamType::DASH;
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

std::string StreamUtils::AddHeaderToStreamUrl(const std::string& url,
                                              const std::string& headerName,
                                              const std::string& headerValue)
{
  return AddHeader(url, headerName, headerValue, false);
}

std::string StreamUtils::AddHeader(const std::string& url, const std::string& headerName,
                                   const std::string& headerValue, bool encodeHeaderValue)
{
  std::string result = url;
  const size_t bar = result.find('|');
  std::string separator = "|";
  if (bar != std::string::npos)
  {
    if (result.find(headerName + "=", bar + 1) != std::string::npos)
      return result;
    separator = "&";
  }
  result += separator + headerName + "=" +
            (encodeHeaderValue ? WebUtils::UrlEncode(headerValue) : headerValue);
  return result;
}

} // namespace orvane::utilities
