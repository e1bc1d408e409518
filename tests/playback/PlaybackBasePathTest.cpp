// SPDX-License-Identifier: GPL-2.0-or-later
// Playback of a server behind a reverse proxy at a base path: every stream URL the add-on hands
// Kodi is under the base path, and the server answers it.
#include "data/Channel.h"
#include "support/PlaybackFixture.h"

using orvane::data::Channel;
using orvane::playback::ChannelOverrides;

namespace
{

const std::string BASE_PATH = "/jellyfin";

class PlaybackBasePathTest : public nivra::test::PlaybackTest
{
protected:
  static void SetUpTestSuite()
  {
    fakejellyfin::Options options;
    options.extraArgs = {"--base-path", BASE_PATH};
    server = std::make_unique<fakejellyfin::FakeJellyfin>(options);
  }

  void SetUp() override
  {
    PlaybackTest::SetUp();
    host.SetString("jellyfinServerAddress", server->BaseUrl() + BASE_PATH + "/");
  }

  // What the server answers for a URL of its origin, with the add-on's token.
  static long StatusOf(const std::string& url)
  {
    return server->Api("GET", url.substr(server->BaseUrl().size()), nivra::test::ADMIN_TOKEN)
        .status;
  }
};

TEST_F(PlaybackBasePathTest, TranscodedAndDirectStreamsPlayUnderTheBasePath)
{
  struct Case
  {
    const char* name;
    int bitrateIndex; // 4: 8 Mbit/s, below the source: transcoded
    std::string pathAfterBase;
  };
  const Case cases[] = {
      {"transcoded", 4, "/videos/c1a55e00-0000-0000-0000-00000000c0de/live.m3u8?"},
      {"direct", 15, "/LiveTv/LiveStreamFiles/"},
  };
  for (const Case& c : cases)
  {
    host.SetInt("maxStreamingBitrate", c.bitrateIndex);
    playback.reset();
    Channel channel(ReadSettings());
    channel.jellyfinChannelId = nivra::test::PLAYBACK_CHANNEL_ID;
    const std::string url =
        Playback().ResolveLivePlayback(channel, ChannelOverrides::FromChannel(channel), false);

    EXPECT_EQ(url.rfind(server->BaseUrl() + BASE_PATH + c.pathAfterBase, 0), 0u)
        << c.name << ": " << url;
    EXPECT_EQ(StatusOf(url), 200) << c.name << ": " << url;
    Playback().CloseLiveStream();
  }
}

} // namespace
