// SPDX-License-Identifier: GPL-2.0-or-later
#include "WebUtils.h"

#include "FileUtils.h"
#include "Logger.h"
#include "Transfer.h"

#include <kodi/Filesystem.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string_view>

namespace orvane::utilities
{
namespace
{

// A connection check reads a short answer ("Jellyfin Server"); a longer one still tells that
// the server answered.
constexpr size_t CHECK_ANSWER_BYTES = 64 * 1024;
constexpr std::chrono::seconds CHECK_READ_TIME{10};

std::string ToLowerAscii(std::string text)
{
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 can be as plain char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool StartsWith(const std::string& text, const char* prefix)
{
  // rfind with position 0 can match only at the start, so the rest of a long text is not searched.
  return text.rfind(prefix, 0) == 0;
}

// Four dot-separated parts of 1 to 3 digits below 256, the first being 127.
bool IsIpv4Loopback(const std::string& host)
{
  int parts = 0;
  int firstValue = -1;
  size_t start = 0;
  while (true)
  {
    const size_t dot = host.find('.', start);
    const std::string part =
        host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // The limit of three digits also keeps std::stoi below from overflowing. Empty parts fail, so
    // "127..0.1" and "127.0.0.1." are no addresses.
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); }))
      return false;
    const int value = std::stoi(part);
    if (value > 255)
      return false;
    if (parts == 0)
      firstValue = value;
    ++parts;
    if (dot == std::string::npos)
      break;
    start = dot + 1;
  }
  return parts == 4 && firstValue == 127;
}

// The server's token parameters: "api_key" (10.10 and before) and "ApiKey" (10.11), which it
// reads in any letter case.
bool IsTokenParameterName(const std::string& name)
{
  const std::string lower = ToLowerAscii(name);
  return lower == "api_key" || lower == "apikey";
}

// list ("?a=1&b=2", "|a=1", "") with the '&'-separated parameters keep holds for, joined again
// in their order behind its first character lead; "" when none is kept.
std::string KeptParameters(std::string_view list, char lead,
                           const std::function<bool(std::string_view)>& keep)
{
  if (list.empty())
    return "";
  std::string kept;
  // Tracked apart from kept, which stays empty after an empty first parameter: "?&a=1" keeps its
  // '&' and comes back unchanged.
  bool first = true;
  // The start index 1 skips the lead character; end + 1 passes the '&', or goes beyond the size
  // and ends the loop.
  for (size_t start = 1; start <= list.size();)
  {
    const size_t end = std::min(list.find('&', start), list.size());
    const std::string_view parameter = list.substr(start, end - start);
    if (keep(parameter))
    {
      kept += first ? "" : "&";
      kept += parameter;
      first = false;
    }
    start = end + 1;
  }
  return kept.empty() ? "" : lead + kept;
}

} // namespace

bool WebUtils::SplitAuthority(const std::string& url, UrlAuthority& authority)
{
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos)
    return false;

  const size_t start = schemeEnd + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos)
    end = url.size();

  // A password may hold "@": the user information ends at the authority's last one.
  const size_t at = url.rfind('@', end - 1);
  // rfind searches back to the start of the URL, so an '@' before the authority has to be ruled
  // out.
  const size_t hostBegin = (at != std::string::npos && at >= start) ? at + 1 : start;

  size_t hostEnd;
  if (hostBegin < end && url[hostBegin] == '[')
  {
    // The colons inside an IPv6 literal do not start a port, so the host ends at its bracket
    // instead of the first ':'.
    const size_t bracket = url.find(']', hostBegin);
    if (bracket == std::string::npos || bracket >= end)
      return false;
    hostEnd = bracket + 1;
  }
  else
  {
    const size_t colon = url.find(':', hostBegin);
    hostEnd = (colon != std::string::npos && colon < end) ? colon : end;
  }

  authority.hostBegin = hostBegin;
  authority.hostEnd = hostEnd;
  authority.authorityEnd = end;
  return true;
}

bool WebUtils::IsOnOrigin(const std::string& url, const std::string& origin)
{
  if (origin.empty() || url.compare(0, origin.size(), origin) != 0)
    return false;
  if (url.size() == origin.size())
    return true;
  const char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

std::string WebUtils::WithoutServerToken(const std::string& url, const std::string& serverBaseUrl,
                                         const std::string& token)
{
  // Decides whether parameters go by name: on the server's own address a token parameter is
  // dropped whatever its value. Elsewhere, and in the header options, only a value equal to the
  // token counts, so another host's own "api_key" survives.
  const bool onServer = IsOnOrigin(url, serverBaseUrl);
  const auto isToken = [&](std::string_view parameter, bool inQuery)
  {
    const size_t equals = parameter.find('=');
    return (inQuery && onServer &&
            IsTokenParameterName(std::string(parameter.substr(0, equals)))) ||
           (!token.empty() && equals != std::string_view::npos &&
            parameter.substr(equals + 1) == token);
  };
  // The query, then Kodi's header options (which Kodi sends to the host as request headers).
  const size_t bar = std::min(url.find('|'), url.size());
  const size_t question = std::min(url.find('?'), bar);
  const size_t queryEnd = std::min(url.find('#', question), bar);
  return url.substr(0, question) +
         KeptParameters(std::string_view(url).substr(question, queryEnd - question), '?',
                        [&](std::string_view parameter) { return !isToken(parameter, true); }) +
         url.substr(queryEnd, bar - queryEnd) +
         KeptParameters(std::string_view(url).substr(bar), '|',
                        [&](std::string_view parameter) { return !isToken(parameter, false); });
}

std::string WebUtils::JoinServerPath(const std::string& baseUrl, const std::string& path)
{
  UrlAuthority authority;
  if (!SplitAuthority(baseUrl, authority))
    return baseUrl + path;
  const std::string origin = baseUrl.substr(0, authority.authorityEnd);
  // The server writes its base path in the letter case of its own setting, not of the address.
  const std::string basePath = ToLowerAscii(baseUrl.substr(authority.authorityEnd));
  const bool carriesBasePath =
      !basePath.empty() && IsOnOrigin(ToLowerAscii(path.substr(0, basePath.size() + 1)), basePath);
  return (carriesBasePath ? origin : baseUrl) + path;
}

bool WebUtils::IsLoopbackHost(const std::string& host)
{
  const std::string lower = ToLowerAscii(host);
  if (lower == "localhost")
    return true;
  // An IPv6 host is expected in its brackets, as SplitAuthority delimits it; a bare "::1" falls
  // through to the IPv4 test and fails.
  if (lower.size() >= 2 && lower.front() == '[' && lower.back() == ']')
  {
    std::string address = lower.substr(1, lower.size() - 2);
    // A zone index ("::1%1") names an interface and is not part of the address, so it is cut
    // before comparing.
    const size_t zone = address.find('%');
    if (zone != std::string::npos)
      address.erase(zone);
    if (address == "0:0:0:0:0:0:0:1" || address == "::1")
      return true;
    if (StartsWith(address, "::ffff:"))
      return IsIpv4Loopback(address.substr(7));
    return false;
  }
  return IsIpv4Loopback(lower);
}

std::string WebUtils::UrlEncode(const std::string& text)
{
  static const char* const hexDigits = "0123456789abcdef";
  std::string encoded;
  // The worst case is three characters for each byte, so the text grows without reallocation.
  encoded.reserve(text.size() * 3);
  // Works on bytes, not characters: a blank becomes "%20", and a two-byte UTF-8 character becomes
  // two escapes. unsigned char keeps the shift and the table index from going negative.
  for (const unsigned char c : text)
  {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
    {
      encoded += static_cast<char>(c);
    }
    else
    {
      encoded += '%';
      encoded += hexDigits[c >> 4];
      encoded += hexDigits[c & 0x0f];
    }
  }
  return encoded;
}

bool WebUtils::IsHttpUrl(const std::string& url)
{
  return StartsWith(url, "http://") || StartsWith(url, "https://");
}

bool WebUtils::IsNfsUrl(const std::string& url)
{
  return StartsWith(url, "nfs://");
}

bool WebUtils::IsSpecialUrl(const std::string& url)
{
  return StartsWith(url, "special://");
}

bool WebUtils::Check(const std::string& url, int connectionTimeoutSecs, bool isLocalPath,
                     const StopSignal* stop)
{
  // A local path that does not exist is not yet a failure: it goes on to the open below.
  if ((isLocalPath || (url.size() >= 10 && IsSpecialUrl(url))) && FileUtils::FileExists(url))
    return true;

  bool answered = false;
  if (IsHttpUrl(url))
  {
    TransferRequest request;
    request.url = url;
    request.protocolOptions = {{"connection-timeout", std::to_string(connectionTimeoutSecs)}};
    request.maxBytes = CHECK_ANSWER_BYTES;
    // The deadline covers connecting and reading: a connection timeout of 5 s gives 15 s in all.
    request.deadline = std::chrono::seconds(connectionTimeoutSecs) + CHECK_READ_TIME;
    const TransferOutcome outcome = Transfer::Run(std::move(request), stop).outcome;
    // REFUSED does not count, so a server answering with status 400 or above fails the check.
    answered = outcome == TransferOutcome::ANSWERED || outcome == TransferOutcome::TOO_LARGE;
  }
  else
  {
    kodi::vfs::CFile file;
    if (!file.CURLCreate(url))
    {
      Logger::Log(LEVEL_ERROR, "%s Unable to create curl handle for %s", __func__,
                  RedactUrl(url).c_str());
      return false;
    }
    if (!IsNfsUrl(url))
      file.CURLAddOption(ADDON_CURL_OPTION_PROTOCOL, "connection-timeout",
                         std::to_string(connectionTimeoutSecs));
    char firstByte;
    // A read of 0 bytes still passes, so an empty file counts as reachable; only a failed open or
    // a negative read does not.
    answered = file.CURLOpen(ADDON_READ_NO_CACHE) && file.Read(&firstByte, 1) >= 0;
    file.Close();
  }
  if (!answered)
    Logger::Log(LEVEL_DEBUG, "%s Unable to open url: %s", __func__, RedactUrl(url).c_str());
  return answered;
}

} // namespace orvane::utilities
