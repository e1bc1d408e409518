// SPDX-License-Identifier: GPL-2.0-or-later
// The server address rules of InstanceSettings: how the address the user typed becomes the one
// base URL every request starts with.
#include "InstanceSettings.h"

#include "utilities/Logger.h"
#include "utilities/WebUtils.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace orvane::settings
{

using utilities::Logger;
using utilities::WebUtils;

namespace
{

std::string LowerAscii(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Four decimal numbers from 0 to 255 joined by dots.
bool IsIpv4Literal(const std::string& host)
{
  int parts = 0;
  size_t at = 0;
  while (at <= host.size())
  {
    const size_t dot = std::min(host.find('.', at), host.size());
    const std::string part = host.substr(at, dot - at);
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        std::atoi(part.c_str()) > 255)
      return false;
    ++parts;
    at = dot + 1;
  }
  return parts == 4;
}

// Private, link-local and unique-local ranges of an IP literal ("[...]" for IPv6).
bool IsPrivateIpLiteral(const std::string& host)
{
  const auto startsWith = [&host](const char* prefix) { return host.rfind(prefix, 0) == 0; };
  if (startsWith("["))
    return startsWith("[fc") || startsWith("[fd") || startsWith("[fe8") || startsWith("[fe9") ||
           startsWith("[fea") || startsWith("[feb");
  if (!IsIpv4Literal(host))
    return false;
  if (startsWith("10.") || startsWith("192.168.") || startsWith("169.254."))
    return true;
  const int secondOctet = std::atoi(host.c_str() + host.find('.') + 1);
  return startsWith("172.") && secondOctet >= 16 && secondOctet <= 31;
}

// Where the web client's "/web" folder starts in a path, or npos.
size_t WebClientPageAt(const std::string& path)
{
  const std::string lower = LowerAscii(path);
  for (size_t at = lower.find("/web"); at != std::string::npos; at = lower.find("/web", at + 1))
    if (at + 4 == lower.size() || lower[at + 4] == '/')
      return at;
  return std::string::npos;
}

} // namespace

std::string InstanceSettings::BaseUrlOf(const std::string& typedAddress)
{
  // Spaces around a pasted address are no part of it.
  const size_t first = typedAddress.find_first_not_of(" \t\r\n");
  if (first == std::string::npos)
    return "";
  const std::string address =
      typedAddress.substr(first, typedAddress.find_last_not_of(" \t\r\n") + 1 - first);

  // Schemes are case-insensitive; phone and TV keyboards capitalise them.
  const std::string lower = LowerAscii(address.substr(0, 8));
  std::string scheme = "http";
  std::string rest = address;
  if (lower.rfind("https://", 0) == 0)
  {
    scheme = "https";
    rest = address.substr(8);
  }
  else if (lower.rfind("http://", 0) == 0)
  {
    rest = address.substr(7);
  }
  // User information is dropped: it would reach the log, the session file and Kodi's screens.
  // It ends at the last "@": a password may hold "@", "/", "?" and "#", a server's path no "@".
  rest.erase(0, rest.rfind('@') + 1);

  const std::string url = scheme + "://" + rest;
  WebUtils::UrlAuthority authority;
  if (!WebUtils::SplitAuthority(url, authority))
    return "";
  std::string hostAndPort =
      url.substr(authority.hostBegin, authority.authorityEnd - authority.hostBegin);
  const bool hasPort = authority.hostEnd < authority.authorityEnd && url[authority.hostEnd] == ':';
  if (!hasPort)
    hostAndPort += scheme == "https" ? ":443" : ":8096";

  // The path of a server behind a reverse proxy ("/jellyfin") prefixes every request; an
  // address copied from the browser ends in a page of the web client ("/web/#/home.html"),
  // which is no part of it.
  std::string basePath = url.substr(authority.authorityEnd);
  const size_t fragment = basePath.find('#');
  const size_t webClient = WebClientPageAt(basePath.substr(0, fragment));
  basePath.erase(std::min({basePath.find('?'), fragment, webClient, basePath.size()}));
  while (!basePath.empty() && basePath.back() == '/')
    basePath.pop_back();

  const std::string baseUrl = scheme + "://" + hostAndPort + basePath;
  if (fragment != std::string::npos || webClient != std::string::npos)
    Logger::Log(utilities::LEVEL_INFO,
                "%s - The server address names a page of the web client; using %s", __func__,
                WebUtils::RedactUrl(baseUrl).c_str());
  return baseUrl;
}

std::string InstanceSettings::GetJellyfinHost() const
{
  const std::string baseUrl = GetJellyfinBaseUrl();
  WebUtils::UrlAuthority authority;
  if (baseUrl.empty() || !WebUtils::SplitAuthority(baseUrl, authority))
    return "";
  return baseUrl.substr(authority.hostBegin, authority.hostEnd - authority.hostBegin);
}

bool InstanceSettings::IsInsecureRemoteConnection() const
{
  if (GetJellyfinBaseUrl().rfind("http://", 0) != 0)
    return false;

  const std::string host = LowerAscii(GetJellyfinHost());
  if (host.empty() || WebUtils::IsLoopbackHost(host) || IsPrivateIpLiteral(host))
    return false;
  if (host.size() >= 7 && host.compare(host.size() - 6, 6, ".local") == 0)
    return false;
  // A single-label name only resolves inside the local network; any other name, and every
  // public IP literal, may lead outside it.
  return host.front() == '[' || host.find('.') != std::string::npos;
}

std::string InstanceSettings::GetConnectionCheckUrl() const
{
  return GetJellyfinBaseUrl() + "/System/Ping";
}

} // namespace orvane::settings
