// SPDX-License-Identifier: GPL-2.0-or-later
// The server address rules of InstanceSettings: how the address the user typed becomes the one
// base URL every request starts with.
#include "InstanceSettings.h"

#include "utilities/WebUtils.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace orvane
{

using utilities::WebUtils;

std::string InstanceSettings::GetJellyfinBaseUrl() const
{
  std::string address = GetJellyfinServerAddress();
  if (address.empty())
    return "";

  while (!address.empty() && address.back() == '/')
    address.pop_back();

  std::string scheme = "http";
  std::string rest = address;
  if (address.rfind("https://", 0) == 0)
  {
    scheme = "https";
    rest = address.substr(8);
  }
  else if (address.rfind("http://", 0) == 0)
  {
    rest = address.substr(7);
  }

  const size_t slash = rest.find('/');
  if (slash != std::string::npos)
    rest.erase(slash);

  const std::string withScheme = scheme + "://" + rest;
  WebUtils::UrlAuthority authority;
  const bool hasPort = WebUtils::SplitAuthority(withScheme, authority) &&
                       authority.hostEnd < withScheme.size() &&
                       withScheme[authority.hostEnd] == ':';
  if (!hasPort)
    rest += scheme == "https" ? ":443" : ":8096";

  return scheme + "://" + rest;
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

  std::string host = GetJellyfinHost();
  if (host.empty())
    return false;
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

  if (WebUtils::IsLoopbackHost(host))
    return false;
  if (host.size() >= 7 && host.compare(host.size() - 6, 6, ".local") == 0)
    return false;

  const auto startsWith = [&host](const char* prefix) { return host.rfind(prefix, 0) == 0; };
  if (startsWith("["))
  {
    // Unique-local and link-local IPv6 ranges stay inside the local network.
    return !(startsWith("[fc") || startsWith("[fd") || startsWith("[fe8") ||
             startsWith("[fe9") || startsWith("[fea") || startsWith("[feb"));
  }
  if (host.find('.') != std::string::npos)
  {
    if (startsWith("10.") || startsWith("192.168.") || startsWith("169.254."))
      return false;
    if (startsWith("172."))
    {
      const int secondOctetFromSixteen = std::atoi(host.c_str() + 4) - 16;
      if (secondOctetFromSixteen >= 0 && secondOctetFromSixteen <= 15)
        return false;
    }
    return true;
  }
  return false;
}

std::string InstanceSettings::GetConnectionCheckUrl() const
{
  return GetJellyfinBaseUrl() + "/System/Ping";
}

} // namespace orvane
