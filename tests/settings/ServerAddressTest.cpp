// SPDX-License-Identifier: GPL-2.0-or-later
#include "settings/InstanceSettings.h"
#include "support/HostFixture.h"

using orvane::settings::InstanceSettings;

namespace
{

// Checks how the stored server address is turned into a base URL, a host, a verdict on insecure
// remote use and a connection check URL, and when cutting off a web client page is logged. Each
// address is stored before a new InstanceSettings is constructed, because the object derives its
// results from what it reads then.
class ServerAddressTest : public nivra::test::HostTest
{
};

TEST_F(ServerAddressTest, AddressRules)
{
  struct Case
  {
    std::string address;
    // Carries an explicit port: 443 is filled in for https and 8096 for http, which is also the
    // scheme assumed when none is typed. Query, fragment and trailing slashes are dropped, so
    // "/media/tv//?x=1#top" leaves "/media/tv". It is empty when there is no usable host.
    std::string baseUrl;
    // Keeps the letter case as typed, unlike the scheme, and keeps the brackets of an IPv6
    // literal.
    std::string host;
    // True for plain http to a host that does not count as local. Loopback, private and link-local
    // literals, ".local" names and a bare name such as "jellyfin" count as local; https rows are
    // false wherever the host is.
    bool insecure;
  };
  // The 172 rows bracket the private range: 16 and 31 are inside, 15 and 32 outside. An octet of
  // 256 makes the text no IP literal, so its leading 10 does not help. User information ends at
  // the last "@", even beyond a "/" or "#" in the password. "/web" is cut in any letter case, but
  // only as a whole path segment, so "/webtv" stays.
  const Case cases[] = {
      {"", "", "", false},
      {"jellyfin", "http://jellyfin:8096", "jellyfin", false},
      // A server behind a reverse proxy keeps its base path, with or without trailing slash.
      {"https://media.example.org/jellyfin/", "https://media.example.org:443/jellyfin",
       "media.example.org", false},
      {"https://media.example.org/jellyfin", "https://media.example.org:443/jellyfin",
       "media.example.org", false},
      {"http://192.168.1.5:8096/media/tv//?x=1#top", "http://192.168.1.5:8096/media/tv",
       "192.168.1.5", false},
      // Schemes in any letter case, as phone and TV keyboards type them.
      {"Https://media.example.org", "https://media.example.org:443", "media.example.org", false},
      {"HTTP://127.0.0.1:8096", "http://127.0.0.1:8096", "127.0.0.1", false},
      {"http://192.168.1.5:8920", "http://192.168.1.5:8920", "192.168.1.5", false},
      {"192.168.1.5:8920/", "http://192.168.1.5:8920", "192.168.1.5", false},
      {"http://172.20.0.3", "http://172.20.0.3:8096", "172.20.0.3", false},
      {"http://172.16.0.1", "http://172.16.0.1:8096", "172.16.0.1", false},
      {"http://172.31.9.9", "http://172.31.9.9:8096", "172.31.9.9", false},
      {"http://172.32.0.3", "http://172.32.0.3:8096", "172.32.0.3", true},
      {"http://172.15.0.3", "http://172.15.0.3:8096", "172.15.0.3", true},
      {"http://172.abc.example", "http://172.abc.example:8096", "172.abc.example", true},
      // Private ranges are for IP literals: names that merely start with their digits are not.
      {"http://10.example.com", "http://10.example.com:8096", "10.example.com", true},
      {"http://192.168.evil.net", "http://192.168.evil.net:8096", "192.168.evil.net", true},
      {"http://172.16.example.org", "http://172.16.example.org:8096", "172.16.example.org", true},
      {"http://10.0.0.256", "http://10.0.0.256:8096", "10.0.0.256", true},
      {"http://10.1.2.3", "http://10.1.2.3:8096", "10.1.2.3", false},
      {"http://169.254.0.9", "http://169.254.0.9:8096", "169.254.0.9", false},
      {"http://[fd00::5]", "http://[fd00::5]:8096", "[fd00::5]", false},
      {"http://[fe80::1]:9000", "http://[fe80::1]:9000", "[fe80::1]", false},
      {"http://[2001:db8::1]", "http://[2001:db8::1]:8096", "[2001:db8::1]", true},
      {"http://tv.local", "http://tv.local:8096", "tv.local", false},
      {"http://media.example.org", "http://media.example.org:8096", "media.example.org", true},
      {"http://LOCALHOST", "http://LOCALHOST:8096", "LOCALHOST", false},
      {"http://127.0.0.1:18096", "http://127.0.0.1:18096", "127.0.0.1", false},
      {"http://8.8.8.8", "http://8.8.8.8:8096", "8.8.8.8", true},
      {"HTTP://Media.Example/path", "http://Media.Example:8096/path", "Media.Example", true},
      // User information is never kept.
      {"http://user:pw@host.example:81/x", "http://host.example:81/x", "host.example", true},
      {"https://user@[fd00::5]/jf", "https://[fd00::5]:443/jf", "[fd00::5]", false},
      // A password holding "@", "/" or "#" leaves nothing of itself behind.
      {"http://me:p@ss@host.example", "http://host.example:8096", "host.example", true},
      {"https://me:p@s/s#x@192.168.1.5/jf", "https://192.168.1.5:443/jf", "192.168.1.5", false},
      // Spaces around a pasted address, which made a LAN address look remote.
      {" http://192.168.1.5:8096/ \t", "http://192.168.1.5:8096", "192.168.1.5", false},
      {"  ", "", "", false},
      // An address copied from the browser names a page of the web client.
      {"http://192.168.1.5:8096/web/#/home.html", "http://192.168.1.5:8096", "192.168.1.5", false},
      {"https://media.example.org/jellyfin/web/index.html#!/details?id=1",
       "https://media.example.org:443/jellyfin", "media.example.org", false},
      {"http://tv.local/Web", "http://tv.local:8096", "tv.local", false},
      {"http://tv.local/#/home.html", "http://tv.local:8096", "tv.local", false},
      {"http://tv.local/webtv/", "http://tv.local:8096/webtv", "tv.local", false},
      {"http://[fd00::5", "", "", false}, // no closing bracket: no usable host
      {"https://public.example", "https://public.example:443", "public.example", false},
  };
  for (const Case& c : cases)
  {
    host.SetString("jellyfinServerAddress", c.address);
    const InstanceSettings s;
    EXPECT_EQ(s.GetJellyfinBaseUrl(), c.baseUrl) << c.address;
    EXPECT_EQ(s.GetJellyfinHost(), c.host) << c.address;
    EXPECT_EQ(s.IsInsecureRemoteConnection(), c.insecure) << c.address;
    // With an empty base URL this is the bare "/System/Ping", not an empty string.
    EXPECT_EQ(s.GetConnectionCheckUrl(), c.baseUrl + "/System/Ping") << c.address;
  }
}

TEST_F(ServerAddressTest, APageOfTheWebClientIsLeftOutWithALogLine)
{
  // Includes the resulting base URL, so the log must name the address actually used, not the one
  // typed.
  const std::string page = "a page of the web client; using http://tv.local:8096";
  // Both addresses give the same base URL; only the one that lost a page may log. Dropping a mere
  // trailing slash stays silent.
  const std::pair<std::string, size_t> cases[] = {
      {"http://tv.local/web/#/home.html", 1},
      {"http://tv.local:8096/", 0},
  };
  for (const auto& [address, lines] : cases)
  {
    // Has to precede construction, which writes the line; otherwise the first row's line would be
    // counted again for the second.
    host.ClearLog();
    host.SetString("jellyfinServerAddress", address);
    const InstanceSettings s;
    EXPECT_EQ(host.CountLogLines(ADDON_LOG_INFO, page), lines) << address;
  }
}

} // namespace
