// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>

namespace orvane::utilities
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

// Stream classification by URL and MIME type, and Kodi's "url|name=value&..." header syntax.
class StreamUtils
{
public:
  static StreamType GetStreamType(const std::string& url, const std::string& mimeType,
                                  bool isCatchupTsStream);
  // The manifest type inputstream.adaptive expects; "" for types it does not play.
  static std::string GetManifestType(const StreamType& type);
  static std::string GetMimeType(const StreamType& type);
  // Appends the header in Kodi's form "url|name=value&name=value". Kodi splits that part at '&'
  // and each option at its first '=', then URL-decodes name and value ('+' becoming a blank), so
  // the value is percent-encoded whole: it reaches the server as it was given, whatever it holds.
  // Leaves the URL unchanged when a header of that name (in any letter case) is already present
  // after its "|".
  static std::string AddHeaderToStreamUrl(const std::string& url, const std::string& headerName,
                                          const std::string& headerValue);
  // One "name=value" option of that form, its value percent-encoded whole. inputstream.adaptive
  // reads its header properties by the same rules.
  static std::string HeaderOption(const std::string& headerName, const std::string& headerValue);
};

} // namespace orvane::utilities
