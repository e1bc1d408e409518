// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>

namespace orvane::utilities
{

class StopSignal;

// String helpers for URLs. All are pure and reentrant except Check, which makes one request
// through Kodi's curl-backed files.
class WebUtils
{
public:
  // Character offsets into the URL the authority was split from.
  struct UrlAuthority
  {
    size_t hostBegin = 0;    // after any "user@" (its last "@")
    size_t hostEnd = 0;      // the ":" before a port, or authorityEnd; past "]" for IPv6 literals
    size_t authorityEnd = 0; // first "/", "?" or "#" after "://", or the URL's length
  };

  // False when the URL has no "://" or an IPv6 literal lacks its "]".
  static bool SplitAuthority(const std::string& url, UrlAuthority& authority);
  // True when url starts with origin and continues with nothing, "/", "?" or "#".
  static bool IsOnOrigin(const std::string& url, const std::string& origin);
  // url as it may be handed to Kodi, which logs the URLs it opens, and to the host it names:
  // without the server's token. On the server's origin (serverBaseUrl) every "api_key" and
  // "ApiKey" parameter goes, in any letter case (the server writes only its own); on any origin
  // every parameter whose value is token. Another host's own "api_key" stays: its streams need it.
  static std::string WithoutServerToken(const std::string& url, const std::string& serverBaseUrl,
                                        const std::string& token);
  // A server-relative path ("/videos/...") on the base URL, its base path included. A path that
  // starts with the base path already (as older servers wrote them) joins the scheme, host and
  // port alone: the base path never appears twice.
  static std::string JoinServerPath(const std::string& baseUrl, const std::string& path);
  static bool IsLoopbackHost(const std::string& host);
  // Percent-encodes every byte except ASCII letters, digits and "-._~" (lower-case hex).
  static std::string UrlEncode(const std::string& text);
  static bool IsHttpUrl(const std::string& url);
  static bool IsNfsUrl(const std::string& url);
  static bool IsSpecialUrl(const std::string& url);
  // Masks credentials; every URL, header option and stream property that is logged goes through
  // it. User information of any scheme becomes "USERNAME:PASSWORD" (or "USERNAME" without a
  // password); an IPTV provider's account in a stream path ("/live/USER/PASS/1234.ts", "/movie/",
  // "/series/", "/timeshift/USER/PASS/120/...", "/USER/PASS/1234") becomes "USERNAME/PASSWORD",
  // the host and the rest of the path staying; and the value of every parameter with a credential
  // name (api_key, token, access_token, X-Emby-Token, Authorization, password, ... in any letter
  // case, with '-' or '_', percent-encoded or not) at the start of the text or after '?', '&',
  // ';', '#' or Kodi's header '|' becomes "REDACTED". Linear in the text (defined in
  // UrlRedaction.cpp).
  static std::string RedactUrl(const std::string& url);
  // True when the URL (or local file) can be opened and its answer read. An HTTP check ends
  // within the connection time-out plus ten seconds, or at once when stop is raised.
  static bool Check(const std::string& url, int connectionTimeoutSecs, bool isLocalPath,
                    const StopSignal* stop = nullptr);
};

} // namespace orvane::utilities
