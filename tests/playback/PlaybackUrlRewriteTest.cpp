// SPDX-License-Identifier: GPL-2.0-or-later
// The URL rewrites of playback resolution, as pure functions: transcoding URLs, loopback hosts
// and the server's stream paths.
#include "jellyfin/SharedClient.h"
#include "playback/PlaybackResolver.h"
#include "settings/InstanceSettings.h"
#include "support/HostFixture.h"

using orvane::playback::PlaybackResolver;
using orvane::settings::InstanceSettings;

namespace
{

// A server on a name that never resolves: these tests make no request.
const std::string BASE = "http://nas.invalid:8096";

// Each test hands URLs to a resolver and compares the strings that come back. The client is only
// default-constructed, as nothing here reaches a server; what varies between tests is the
// settings, the base address and the flags passed in.
class PlaybackUrlRewriteTest : public nivra::test::HostTest
{
protected:
  // The host values are set before the settings object is built, so it cannot start with those of
  // an earlier call. The default index 15 means no bitrate limit, which keeps bitrate parameters
  // out of tests about something else.
  PlaybackResolver MakeResolver(int maxStreamingBitrate = 15)
  {
    host.SetString("jellyfinServerAddress", BASE);
    host.SetInt("maxStreamingBitrate", maxStreamingBitrate);
    settings = std::make_shared<InstanceSettings>();
    return PlaybackResolver(noClient, settings, orvane::utilities::Clock::System());
  }

  const orvane::jellyfin::SharedClient noClient;
  std::shared_ptr<InstanceSettings> settings;
};

TEST_F(PlaybackUrlRewriteTest, TranscodingUrls)
{
  struct Case
  {
    std::string name;
    int bitrateIndex; // 4: 8 Mbit/s, 1: 2 Mbit/s, 15: unlimited
    // Adaptive playback keeps the name master.m3u8. Without it the last path part, master or
    // stream, becomes live and keeps its extension.
    bool adaptive;
    // Full transcode appends both stream copy flags as false, after removing any the server sent.
    // Left in place, the server's allowAudioStreamCopy=true would contradict the appended one.
    bool fullTranscode;
    // Remux leaves the server's bitrates alone even under a limit, but still drops
    // allowVideoStreamCopy. It yields when full transcode is set as well.
    bool remux;
    // Without a question mark the URL only gets the base in front: neither the playlist name nor
    // the parameters change, even for a full transcode.
    std::string serverUrl;
    std::string result; // after the base URL
  };
  // The limit is shared between audio and video: audio gets a tenth, at most 384000, and video the
  // rest. At 8000000 a tenth would be 800000, so audio is cut to 384000 and video gets 7616000; at
  // 2000000 audio gets 200000 and video 1800000. The server's own two bitrates are removed first
  // and the new ones go to the end. Names are matched with their case, so "videobitrate" survives
  // beside the added VideoBitrate.
  const Case cases[] = {
      {"limit split, live playlist", 4, false, false, false,
       "/videos/x/master.m3u8?a=1&VideoBitrate=999&allowVideoStreamCopy=true",
       "/videos/x/live.m3u8?a=1&VideoBitrate=7616000&AudioBitrate=384000"},
      {"full transcode", 4, false, true, false,
       "/videos/x/master.m3u8?a=1&VideoBitrate=999&AudioBitrate=5&allowAudioStreamCopy=true",
       "/videos/x/live.m3u8?a=1&VideoBitrate=7616000&AudioBitrate=384000"
       "&allowVideoStreamCopy=false&allowAudioStreamCopy=false"},
      {"remux keeps the server's bitrates", 4, false, false, true,
       "/videos/x/master.m3u8?VideoBitrate=999&AudioBitrate=5&allowVideoStreamCopy=true",
       "/videos/x/live.m3u8?VideoBitrate=999&AudioBitrate=5"},
      {"full transcode wins over remux", 4, false, true, true,
       "/videos/x/master.m3u8?VideoBitrate=999",
       "/videos/x/live.m3u8?VideoBitrate=7616000"
       "&AudioBitrate=384000&allowVideoStreamCopy=false"
       "&allowAudioStreamCopy=false"},
      {"unlimited keeps the server's bitrates", 15, false, false, false,
       "/videos/x/master.m3u8?VideoBitrate=999&AudioBitrate=5",
       "/videos/x/live.m3u8?VideoBitrate=999&AudioBitrate=5"},
      {"a tenth for audio below the cap", 1, false, false, false, "/videos/x/master.m3u8?a=1",
       "/videos/x/live.m3u8?a=1&VideoBitrate=1800000&AudioBitrate=200000"},
      {"adaptive keeps the master playlist", 15, true, false, false, "/videos/x/master.m3u8?a=1",
       "/videos/x/master.m3u8?a=1"},
      {"the 10.11 form keeps its empty first parameter", 15, false, false, false,
       "/videos/x/master.m3u8?&a=1", "/videos/x/live.m3u8?&a=1"},
      {"nothing left: a bare question mark", 15, false, false, false,
       "/videos/x/master.m3u8?allowVideoStreamCopy=true", "/videos/x/live.m3u8?"},
      {"names match by case", 4, false, false, false, "/videos/x/master.m3u8?videobitrate=5",
       "/videos/x/live.m3u8?videobitrate=5&VideoBitrate=7616000&AudioBitrate=384000"},
      {"a stream path becomes live", 15, false, false, false, "/videos/x/stream.ts?a=1",
       "/videos/x/live.ts?a=1"},
      {"no query: untouched", 4, false, true, false, "/videos/x/master.m3u8",
       "/videos/x/master.m3u8"},
  };
  for (const Case& c : cases)
  {
    // The bitrate index is a setting and not an argument, so each case needs a resolver of its
    // own.
    const PlaybackResolver playback = MakeResolver(c.bitrateIndex);
    EXPECT_EQ(
        playback.PostProcessTranscodingUrl(BASE, c.serverUrl, c.adaptive, c.fullTranscode, c.remux),
        BASE + c.result)
        << c.name;
  }
}

// The server writes a TranscodingUrl from "/videos/" (or "/audio/") on, without the base path
// of a server behind a reverse proxy; older servers wrote it with the base path.
TEST_F(PlaybackUrlRewriteTest, TranscodingUrlsOfAServerAtABasePathKeepOneBasePath)
{
  const std::string proxied = "https://nas.invalid:443/jellyfin";
  // A path that already starts with the base path is not given a second one. The comparison
  // ignores case but keeps the server's spelling, so "/Jellyfin" stays as written behind the host.
  // It also needs a whole path segment: "/jellyfinx" merely begins alike and gets the base path in
  // front. A complete URL stays on its own host.
  const std::pair<std::string, std::string> cases[] = {
      {"/videos/x/master.m3u8?a=1", proxied + "/videos/x/master.m3u8?a=1"},
      {"/audio/x/master.m3u8", proxied + "/audio/x/master.m3u8"},
      {"/jellyfin/videos/x/master.m3u8?a=1", proxied + "/videos/x/master.m3u8?a=1"},
      {"/Jellyfin/videos/x/master.m3u8", "https://nas.invalid:443/Jellyfin/videos/x/master.m3u8"},
      {"/jellyfinx/videos/x/master.m3u8", proxied + "/jellyfinx/videos/x/master.m3u8"},
      {"https://cdn.invalid/videos/x/master.m3u8", "https://cdn.invalid/videos/x/master.m3u8"},
  };
  // Unlimited bitrate here and adaptive playback below switch off the other rewrites, so what
  // differs in the result comes from joining the addresses.
  const PlaybackResolver playback = MakeResolver(15);
  for (const auto& [serverUrl, played] : cases)
    EXPECT_EQ(playback.PostProcessTranscodingUrl(proxied, serverUrl, true, false, false), played)
        << serverUrl;
}

TEST_F(PlaybackUrlRewriteTest, LoopbackHostsBecomeTheServersHost)
{
  const PlaybackResolver playback = MakeResolver();
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:8096/a.m3u8", "http://nas.invalid:8096/a.m3u8"},
      {"http://localhost/x.ts", "http://nas.invalid/x.ts"},
      {"http://[::1]:5000/x", "http://nas.invalid:5000/x"},
      {"https://user:pw@127.1.2.3:8920/x?y=1", "https://user:pw@nas.invalid:8920/x?y=1"},
      {"http://192.0.2.7:8096/a", "http://192.0.2.7:8096/a"},
      {"http://nas2.invalid/a", "http://nas2.invalid/a"},
      {"not a url", "not a url"},
  };
  for (const auto& [url, rewritten] : cases)
  {
    // The rewrite works in place, so it needs a copy of the constant table entry.
    std::string result = url;
    playback.RewriteLocalhost(result);
    EXPECT_EQ(result, rewritten) << url;
  }

  // Without a server address nothing is rewritten.
  host.SetString("jellyfinServerAddress", "");
  // Built after the address was emptied and with its own settings object, since the resolver above
  // holds the configured one.
  const PlaybackResolver unconfigured(noClient, std::make_shared<InstanceSettings>(),
                                      orvane::utilities::Clock::System());
  std::string url = "http://127.0.0.1:8096/a";
  unconfigured.RewriteLocalhost(url);
  EXPECT_EQ(url, "http://127.0.0.1:8096/a");
}

TEST_F(PlaybackUrlRewriteTest, ServerStreamPathsMoveOntoTheConfiguredAddress)
{
  const std::string proxied = "https://example.invalid/jellyfin";
  struct Case
  {
    std::string url;
    // An empty base means there is no address to move to, and the URL stays as it is.
    std::string base;
    std::string result;
  };
  const Case cases[] = {
      // The server writes its own bind address, whatever address reaches it.
      {"http://192.168.1.20:8096/LiveTv/LiveStreamFiles/abc/stream.ts", BASE,
       BASE + "/LiveTv/LiveStreamFiles/abc/stream.ts"},
      {"http://127.0.0.1:8096/LiveTv/LiveStreamFiles/abc/stream.ts", BASE,
       BASE + "/LiveTv/LiveStreamFiles/abc/stream.ts"},
      {"http://[fd00::5]:8096/LiveTv/LiveStreamFiles/abc/stream.ts?x=1", proxied,
       proxied + "/LiveTv/LiveStreamFiles/abc/stream.ts?x=1"},
      // A server with a base path of its own, behind a proxy at another one.
      {"http://jellyfin:8096/tv/LiveTv/LiveStreamFiles/abc/stream.ts", proxied,
       proxied + "/LiveTv/LiveStreamFiles/abc/stream.ts"},
      {"/LiveTv/LiveStreamFiles/abc/stream.ts", proxied,
       proxied + "/LiveTv/LiveStreamFiles/abc/stream.ts"},
      // Other server-relative paths join the whole address, the base path once.
      {"/Videos/abc/stream", proxied, proxied + "/Videos/abc/stream"},
      {"/jellyfin/Videos/abc/stream", proxied, proxied + "/Videos/abc/stream"},
      // A tuner's own URL is not the server's.
      {"http://tuner.invalid:5004/auto/v1", BASE, "http://tuner.invalid:5004/auto/v1"},
      {"http://192.168.1.20:8096/LiveTv/LiveStreamFiles/abc/stream.ts", "",
       "http://192.168.1.20:8096/LiveTv/LiveStreamFiles/abc/stream.ts"},
  };
  for (const Case& c : cases)
  {
    std::string url = c.url;
    // Called on the class, without a resolver: the base comes in as an argument and no setting is
    // consulted.
    PlaybackResolver::RebaseStreamPath(url, c.base);
    EXPECT_EQ(url, c.result) << c.url << " onto '" << c.base << "'";
  }
}

} // namespace
