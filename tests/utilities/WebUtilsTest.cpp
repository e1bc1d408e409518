// SPDX-License-Identifier: GPL-2.0-or-later
#include "utilities/WebUtils.h"
#include "LoopbackServer.h"
#include "support/HostFixture.h"
#include "support/SmallStack.h"

#include <filesystem>
#include <fstream>

using orvane::utilities::WebUtils;

namespace
{

struct AuthorityCase
{
  std::string url;
  bool ok;
  std::string host; // url[hostBegin, hostEnd)
  std::string rest; // url from authorityEnd
};

TEST(WebUtils, SplitAuthorityFindsHostAndAuthorityEnd)
{
  const AuthorityCase cases[] = {
      {"no-scheme.example/path", false, "", ""},
      {"http://user:pw@[::1]:8096/web/index.html", true, "[::1]", "/web/index.html"},
      {"http://[::1:8096/path", false, "", ""},
      {"https://media.example.org", true, "media.example.org", ""},
      {"http://10.0.0.2:8096?x=1", true, "10.0.0.2", "?x=1"},
      {"http://host#frag", true, "host", "#frag"},
      // a password may hold "@": the user information ends at the last one
      {"http://a:p@ss@c:1/", true, "c", "/"},
  };
  for (const AuthorityCase& c : cases)
  {
    WebUtils::UrlAuthority authority;
    ASSERT_EQ(WebUtils::SplitAuthority(c.url, authority), c.ok) << c.url;
    if (!c.ok)
      continue;
    EXPECT_EQ(c.url.substr(authority.hostBegin, authority.hostEnd - authority.hostBegin), c.host)
        << c.url;
    EXPECT_EQ(c.url.substr(authority.authorityEnd), c.rest) << c.url;
  }
}

TEST(WebUtils, IsOnOriginNeedsABoundaryAfterTheOrigin)
{
  const std::string origin = "http://server:8096";
  EXPECT_TRUE(WebUtils::IsOnOrigin(origin, origin));
  EXPECT_TRUE(WebUtils::IsOnOrigin(origin + "/Videos/1/live.m3u8", origin));
  EXPECT_TRUE(WebUtils::IsOnOrigin(origin + "?a=b", origin));
  EXPECT_TRUE(WebUtils::IsOnOrigin(origin + "#x", origin));
  EXPECT_FALSE(WebUtils::IsOnOrigin(origin + "1/Videos", origin));
  EXPECT_FALSE(WebUtils::IsOnOrigin("http://other:8096/", origin));
  EXPECT_FALSE(WebUtils::IsOnOrigin(origin, ""));
}

TEST(WebUtils, IsLoopbackHost)
{
  const std::pair<std::string, bool> cases[] = {
      {"127.1.2.3", true},
      {"127.0.0.1.5", false},
      {"127.0.0.256", false},
      {"[::ffff:127.0.0.1]", true},
      {"[::1%eth0]", true},
      {"[0:0:0:0:0:0:0:1]", true},
      {"LocalHost", true},
      {"0.0.0.0", false},
      {"127.000.0.01", true},
      {"127.0.0", false},
      {"[::2]", false},
      {"1", false},
      {"127..0.1", false},
      {"[::ffff:10.0.0.1]", false},
      {"localhost.example", false},
  };
  for (const auto& [host, loopback] : cases)
    EXPECT_EQ(WebUtils::IsLoopbackHost(host), loopback) << host;
}

TEST(WebUtils, UrlEncodeKeepsUnreservedCharactersOnly)
{
  EXPECT_EQ(WebUtils::UrlEncode(" /\xc3\xa9"), "%20%2f%c3%a9");
  EXPECT_EQ(WebUtils::UrlEncode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(WebUtils::UrlEncode("a=b&c"), "a%3db%26c");
  EXPECT_EQ(WebUtils::UrlEncode(""), "");
}

TEST(WebUtils, PrefixTests)
{
  EXPECT_TRUE(WebUtils::IsHttpUrl("https://x"));
  EXPECT_TRUE(WebUtils::IsHttpUrl("http://x"));
  EXPECT_FALSE(WebUtils::IsHttpUrl("HTTP://x"));
  EXPECT_TRUE(WebUtils::IsNfsUrl("nfs://server/share"));
  EXPECT_TRUE(WebUtils::IsSpecialUrl("special://userdata/x"));
  EXPECT_FALSE(WebUtils::IsSpecialUrl("/special://"));
}

// Every credential form a server answer, a playlist or a setting can put into a logged URL.
TEST(WebUtils, RedactUrlMasksCredentialsAndSecretParameters)
{
  const std::pair<std::string, std::string> cases[] = {
      // user information, of any scheme and letter case, with or without a password
      {"https://bob:s3cret@media.example/path?x=1",
       "https://USERNAME:PASSWORD@media.example/path?x=1"},
      {"HTTP://bob:s3cret@media.example/", "HTTP://USERNAME:PASSWORD@media.example/"},
      {"rtsp://admin:12345@cam.example:554/stream",
       "rtsp://USERNAME:PASSWORD@cam.example:554/stream"},
      {"rtmp://user:pw@h/live", "rtmp://USERNAME:PASSWORD@h/live"},
      {"http://abc123token@h/live.ts", "http://USERNAME@h/live.ts"},
      {"http://bob:p@ss@h/x", "http://USERNAME:PASSWORD@h/x"},
      {"http://bob:pa/ss@h/x", "http://USERNAME:PASSWORD@h/x"},
      {"http://bob:pa?ss@h/x", "http://USERNAME:PASSWORD@h/x"},
      // a password holding "@" and "/", "?" or "#" is masked whole
      {"http://bob:p@a/s@s@h/x", "http://USERNAME:PASSWORD@h/x"},
      {"http://bob:p@ss/w#d@h:81/a.ts|X-Emby-Token=t",
       "http://USERNAME:PASSWORD@h:81/a.ts|X-Emby-Token=REDACTED"},
      {"http://bob:p@a?b@h/x http://eve:q@c/d@h/y",
       "http://USERNAME:PASSWORD@h/x http://USERNAME:PASSWORD@h/y"},
      {"plugin://p/?url=http://u:pw@h/a", "plugin://p/?url=http://USERNAME:PASSWORD@h/a"},
      // secret parameters in queries, fragments, path parameters and Kodi's header suffix
      {"http://h/Videos/1/stream?api_key=abc123&Static=true",
       "http://h/Videos/1/stream?api_key=REDACTED&Static=true"},
      {"http://h/a?x=1&ApiKey=abc#frag", "http://h/a?x=1&ApiKey=REDACTED#frag"},
      {"http://h/a?TOKEN=t1&secret=s2&X-Emby-Token=t3",
       "http://h/a?TOKEN=REDACTED&secret=REDACTED&X-Emby-Token=REDACTED"},
      {"http://h/a?access_token=t&X-MediaBrowser-Token=t&api-key=k",
       "http://h/a?access_token=REDACTED&X-MediaBrowser-Token=REDACTED&api-key=REDACTED"},
      {"http://h/a?api%5Fkey=k&%54oken=t", "http://h/a?api%5Fkey=REDACTED&%54oken=REDACTED"},
      {"http://h/a;token=t;b=1", "http://h/a;token=REDACTED;b=1"},
      {"http://h/cb#access_token=t&state=1", "http://h/cb#access_token=REDACTED&state=1"},
      {"http://h/a.ts|User-Agent=Kodi&X-Emby-Token=t",
       "http://h/a.ts|User-Agent=Kodi&X-Emby-Token=REDACTED"},
      {"http://h/a.ts|Authorization=MediaBrowser%20Token%3D%22t%22&Referer=r",
       "http://h/a.ts|Authorization=REDACTED&Referer=r"},
      {"http://provider.example/get.php?username=u&password=p%40ss&type=m3u",
       "http://provider.example/get.php?username=u&password=REDACTED&type=m3u"},
      {"http://h/a?token=abc?def&x=1", "http://h/a?token=REDACTED&x=1"},
      // Kodi's header options on their own, as a stream property holds them
      {"Authorization=MediaBrowser%20Token%3D%22t%22", "Authorization=REDACTED"},
      {"User-Agent=Kodi&X-Emby-Token=t", "User-Agent=Kodi&X-Emby-Token=REDACTED"},
      // an IPTV provider's account in the paths of its stream URLs
      {"http://provider.example:8080/timeshift/alice/s3cr3t/120/2026-12-18:10-00/1234.ts",
       "http://provider.example:8080/timeshift/USERNAME/PASSWORD/120/2026-12-18:10-00/1234.ts"},
      {"http://provider.example/live/alice/s3cr3t/1234.ts",
       "http://provider.example/live/USERNAME/PASSWORD/1234.ts"},
      {"https://provider.example/movie/alice/s3cr3t/77.mkv",
       "https://provider.example/movie/USERNAME/PASSWORD/77.mkv"},
      {"http://provider.example/series/alice/s3cr3t/78.mp4",
       "http://provider.example/series/USERNAME/PASSWORD/78.mp4"},
      {"http://provider.example/alice/s3cr3t/1234",
       "http://provider.example/USERNAME/PASSWORD/1234"},
      {"http://provider.example/alice/s3cr3t/1234.m3u8?token=t",
       "http://provider.example/USERNAME/PASSWORD/1234.m3u8?token=REDACTED"},
      {"http://bob:pw@provider.example/live/alice/s3cr3t/1.ts|Authorization=t",
       "http://USERNAME:PASSWORD@provider.example/live/USERNAME/PASSWORD/"
       "1.ts|Authorization=REDACTED"},
      {"live http://p.example/alice/s3cr3t/1 and http://p.example/live/bob/pw/2.ts",
       "live http://p.example/USERNAME/PASSWORD/1 and "
       "http://p.example/live/USERNAME/PASSWORD/2.ts"},
      // what is no credential stays
      {"http://h/a?mytoken=keep&tokens=keep&x=token=1",
       "http://h/a?mytoken=keep&tokens=keep&x=token=1"},
      {"http://[::1]:8096/users/a@b.example", "http://[::1]:8096/users/a@b.example"},
      {"http://h:8096/users/a@b.example", "http://h:8096/users/a@b.example"},
      {"http://h/a/b", "http://h/a/b"},
      {"http://h/Videos/1234/stream.ts", "http://h/Videos/1234/stream.ts"},
      {"http://h/live/channel1/index.m3u8", "http://h/live/channel1/index.m3u8"},
      {"http://h/LiveTv/LiveStreamFiles/1/stream.ts",
       "http://h/LiveTv/LiveStreamFiles/1/stream.ts"},
      {"http://h/a/b/1234/c", "http://h/a/b/1234/c"},
      {"http://h/a/b/12a4", "http://h/a/b/12a4"},
      {"http://h//b/1234", "http://h//b/1234"},
      {"/live/alice/s3cr3t/1.ts", "/live/alice/s3cr3t/1.ts"},
      {"://u:p@h/", "://u:p@h/"},
      {"", ""},
  };
  for (const auto& [url, redacted] : cases)
    EXPECT_EQ(WebUtils::RedactUrl(url), redacted) << url;
}

// What Kodi is handed: the server's token in no URL, of any host; another host's own key stays.
TEST(WebUtils, WithoutServerTokenTakesTheServersTokenOutOfEveryUrl)
{
  const std::string server = "https://media.example/jf";
  const std::string token = "0123456789abcdef0123456789abcdef";
  const std::pair<std::string, std::string> cases[] = {
      // on the server's origin every token parameter goes, whatever its value
      {server + "/Videos/1/stream.ts?api_key=" + token + "&Static=true",
       server + "/Videos/1/stream.ts?Static=true"},
      {server + "/x.ts?ApiKey=old&a=1&APIKEY=t#f", server + "/x.ts?a=1#f"},
      {server + "/live.m3u8?&DeviceId=d&api_key=t", server + "/live.m3u8?&DeviceId=d"},
      {server + "/x.ts?api_key=t", server + "/x.ts"},
      {server + "/x.ts?api_key=t|User-Agent=Kodi", server + "/x.ts|User-Agent=Kodi"},
      // on another host, or the server under another address, the token goes under any name
      {"http://192.0.2.7:8096/Videos/1/stream.ts?api_key=" + token + "&Static=true",
       "http://192.0.2.7:8096/Videos/1/stream.ts?Static=true"},
      {"http://provider.example/tv.ts?a=1&X-Emby-Token=" + token + "&api_key=own",
       "http://provider.example/tv.ts?a=1&api_key=own"},
      {"https://media.example/jfx/x.ts?api_key=" + token, "https://media.example/jfx/x.ts"},
      // another host's own key, and a value only like the token, stay
      {"http://provider.example/tv.ts?api_key=own", "http://provider.example/tv.ts?api_key=own"},
      {"http://provider.example/tv.ts?k=" + token + "0",
       "http://provider.example/tv.ts?k=" + token + "0"},
      {"http://provider.example/tv.ts?a=1|User-Agent=Kodi&X-Emby-Token=" + token,
       "http://provider.example/tv.ts?a=1|User-Agent=Kodi"},
      {"http://provider.example/tv.ts|api_key=own", "http://provider.example/tv.ts|api_key=own"},
      {"http://provider.example/live/u/p/1.ts", "http://provider.example/live/u/p/1.ts"},
  };
  for (const auto& [url, handed] : cases)
    EXPECT_EQ(WebUtils::WithoutServerToken(url, server, token), handed) << url;
  // Without sign-in there is no token to look for.
  EXPECT_EQ(WebUtils::WithoutServerToken("http://provider.example/tv.ts?k=", server, ""),
            "http://provider.example/tv.ts?k=");
}

TEST(WebUtils, RedactUrlTakesAStreamPathOfAnyLength)
{
  // A PlaybackInfo stream path with a token and 60,000 more characters once crashed the add-on,
  // and Kodi with it, when it was redacted for a log line.
  const std::string path = "http://h/Videos/1/stream.ts?token=" + std::string(60000, 'a') +
                           "&Static=true|X-Emby-Token=" + std::string(60000, 'b');
  std::string redacted;
  nivra::test::RunOnSmallStack([&] { redacted = WebUtils::RedactUrl(path); });
  EXPECT_EQ(redacted,
            "http://h/Videos/1/stream.ts?token=REDACTED&Static=true|X-Emby-Token=REDACTED");
}

class WebUtilsCheck : public nivra::test::HostTest
{
};

TEST_F(WebUtilsCheck, ExistingSpecialPathNeedsNoRequest)
{
  const std::string folder = host.UserPath() + "special/home/";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "present.m3u") << "#EXTM3U\n";

  EXPECT_TRUE(WebUtils::Check("special://home/present.m3u", 3, false));
  EXPECT_TRUE(host.CurlRequests().empty());
}

TEST_F(WebUtilsCheck, AnswersWhetherTheServerOpens)
{
  int status = 200;
  testhost::LoopbackServer server(
      [&](const std::string&) {
        return testhost::LoopbackServer::Answer{status, "\"Jellyfin Server\"", {}};
      });

  EXPECT_TRUE(WebUtils::Check(server.BaseUrl() + "/System/Ping", 4, false));
  status = 503;
  EXPECT_FALSE(WebUtils::Check(server.BaseUrl() + "/System/Ping?api_key=k", 4, false));
  EXPECT_FALSE(WebUtils::Check("http://127.0.0.1:1/System/Ping", 1, true));

  const auto requests = host.CurlRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].openFlags, static_cast<unsigned int>(ADDON_READ_NO_CACHE));
  EXPECT_EQ(requests[0].options, (std::vector<std::tuple<int, std::string, std::string>>{
                                     {ADDON_CURL_OPTION_PROTOCOL, "connection-timeout", "4"}}));
  EXPECT_TRUE(host.LogContains("Check Unable to open url: " + server.BaseUrl() +
                               "/System/Ping?api_key=REDACTED"));
  EXPECT_FALSE(host.LogContains("api_key=k"));
  EXPECT_EQ(host.OpenHandles(), 0);
}

TEST_F(WebUtilsCheck, OnKodi21OnlyAnAnswerThatReadsCounts)
{
  host.SetUnreachableFailsOnRead(true);
  testhost::LoopbackServer server(
      [&](const std::string&) {
        return testhost::LoopbackServer::Answer{200, "", {}};
      });

  EXPECT_FALSE(WebUtils::Check("http://127.0.0.1:1/System/Ping", 1, false));
  EXPECT_TRUE(WebUtils::Check(server.BaseUrl() + "/System/Ping", 1, false)) << "an empty answer";

  const auto requests = host.CurlRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].opened) << "Kodi 21 opened the refused connection";
  EXPECT_TRUE(host.LogContains("Check Unable to open url: http://127.0.0.1:1/System/Ping"));
  EXPECT_EQ(host.OpenHandles(), 0);
}

TEST_F(WebUtilsCheck, NfsUrlsGetNoConnectTimeout)
{
  WebUtils::Check("nfs://127.0.0.1/share/list.m3u", 2, false);
  const auto requests = host.CurlRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].options.empty());
}

} // namespace
