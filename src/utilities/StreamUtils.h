// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>

namespace orvane
{

enum class StreamType
{
  HLS = 0,
  DASH = 1,
  SMOOTH_STREAMING = 2,
  TS = 3,
  PLUGIN = 4,
  UNRECOGNISED_MIME_TYPE = 5,
  OTHER = 6,
};

namespace utilities
{

// Stream classification by URL and MIME type, and Kodi's "url|name=value&..." header syntax.
class StreamUtils
{
public:
  static StreamType GetStreamType(const std::string& url, const std::string& mimeType,
                                  bool isCatchupTsStream);
  // The manifest type inputstream.adaptive expects; "" for types it does not play.
  static std::string GetManifestType(const StreamType& type);
  static std::string GetMimeType(const StreamType& type);
  static std::string AddHeaderToStreamUrl(const std::string& url, const std::string& headerName,
                                          const std::string& headerValue);
  // Leaves the URL unchanged when the header is already present after its "|".
  static std::string AddHeader(const std::string& url, const std::string& headerName,
                               const std::string& headerValue, bool encodeHeaderValue);
};

} // namespace utilities
} // namespace orvane
