// SPDX-License-Identifier: GPL-2.0-or-later
// The add-on's readers on answers saved from the server's published API, served from memory by
// the test host: what Kodi would get from a real server.
#include "channels/ChannelGroups.h"
#include "channels/Channels.h"
#include "data/Channel.h"
#include "jellyfin/JellyfinClient.h"
#include "jellyfin/ServerTime.h"
#include "jellyfin/SharedClient.h"
#include "livetv/ChannelLoader.h"
#include "playback/PlaybackResolver.h"
#include "settings/InstanceSettings.h"
#include "support/Fixtures.h"
#include "support/HostFixture.h"

#include <memory>

using orvane::jellyfin::JellyfinClient;
using orvane::jellyfin::ParseIso8601;
using orvane::livetv::ChannelLoader;
using namespace nivra::test;

namespace
{

const std::string SERVER = "http://127.0.0.1:8096";
const std::string TOKEN = "0123456789abcdef0123456789abcdef";
const std::string NORTHWIND_ONE = "1e6c5b4a3f2d41e09c8b7a6f5e4d3c2b";

class SavedAnswersTest : public HostTest
{
protected:
  void SetUp() override
  {
    host.SetString("deviceId", "3f1c2a9e-0d4b-4c7e-9a21-5b6c7d8e9f00");
    host.SetString("jellyfinServerAddress", SERVER);
    host.SetString("jellyfinAccessToken", TOKEN);
    host.SetString("jellyfinUserId", "fedcba9876543210fedcba9876543210");
    host.SetBool("isLoggedIn", true);
    Serve("/System/Info/Public", "system-info-public.json");
    Serve("/LiveTv/Channels", "livetv-channels.json");
    settings = std::make_shared<orvane::settings::InstanceSettings>();
    loader = std::make_unique<ChannelLoader>(std::make_shared<JellyfinClient>(settings), settings);
    channels = std::make_unique<orvane::channels::Channels>(settings);
    groups = std::make_unique<orvane::channels::ChannelGroups>(*channels, settings);
    channels->Init();
    groups->Init();
    ASSERT_TRUE(loader->LoadChannels(*channels, *groups));
  }

  void Serve(const std::string& path, const std::string& fixture)
  {
    host.ServeFromMemory(SERVER + path, ReadFixture("fixtures/jellyfin-api/examples/" + fixture));
  }

  std::shared_ptr<orvane::settings::InstanceSettings> settings;
  std::unique_ptr<ChannelLoader> loader;
  std::unique_ptr<orvane::channels::Channels> channels;
  std::unique_ptr<orvane::channels::ChannelGroups> groups;
};

// A server behind a reverse proxy at "/jellyfin": every request and every URL handed to Kodi
// starts with the base path, and user information typed into the address goes nowhere.
TEST_F(SavedAnswersTest, AServerAtABasePathIsAskedThereAndUserInformationGoesNowhere)
{
  host.SetString("jellyfinServerAddress", "HTTP://viewer:hunter2@127.0.0.1:8096/jellyfin/");
  host.ClearCurlRequests();
  host.ClearLog();
  Serve("/jellyfin/System/Info/Public", "system-info-public.json");
  Serve("/jellyfin/LiveTv/Channels", "livetv-channels.json");
  auto proxied = std::make_shared<orvane::settings::InstanceSettings>();
  ChannelLoader proxiedLoader(std::make_shared<JellyfinClient>(proxied), proxied);
  orvane::channels::Channels loaded(proxied);
  orvane::channels::ChannelGroups loadedGroups(loaded, proxied);
  loaded.Init();
  loadedGroups.Init();
  ASSERT_TRUE(proxiedLoader.LoadChannels(loaded, loadedGroups));

  const std::string base = SERVER + "/jellyfin";
  const orvane::data::Channel* first = loaded.GetChannelAt(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetStreamURL(), base + "/LiveTv/Channels/" + NORTHWIND_ONE);
  EXPECT_EQ(first->iconPath.rfind(base + "/Items/" + NORTHWIND_ONE + "/Images/Primary", 0), 0u);
  // The uid is the one the server had at its root address.
  EXPECT_EQ(first->uniqueId, loader->GetChannelUid(NORTHWIND_ONE));
  const auto requests = host.CurlRequests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests)
    EXPECT_EQ(request.url.rfind(base + "/", 0), 0u) << request.url;
  for (const auto& line : host.Log())
    EXPECT_EQ(line.text.find("hunter2"), std::string::npos) << line.text;
}

// The instance offers no radio: the server's radio channel is listed among the TV channels.
TEST_F(SavedAnswersTest, ChannelListGivesKodiEveryChannelWithItsNumber)
{
  struct Expected
  {
    std::string name;
    int number;
  };
  const std::vector<Expected> expected = {
      {"Northwind One HD", 101}, {"Northwind Two", 103}, {"Harbour Radio", 704}};
  ASSERT_EQ(channels->GetChannelsAmount(), static_cast<int>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i)
  {
    const orvane::data::Channel* channel = channels->GetChannelAt(static_cast<int>(i));
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->channelName, expected[i].name);
    EXPECT_EQ(channel->channelNumber, expected[i].number);
    EXPECT_FALSE(channel->isRadio);
  }
}

TEST_F(SavedAnswersTest, GuideGivesKodiTheChannelsProgrammes)
{
  Serve("/LiveTv/Programs", "livetv-programs.json");
  testhost::PvrInstance kodi;
  kodi::addon::PVREPGTagsResultSet results(kodi.Pvr(), kodi.Handle());
  const int uid = loader->GetChannelUid(NORTHWIND_ONE);
  ASSERT_EQ(loader->LoadEpg(uid, ParseIso8601("2025-03-01T00:00:00Z"),
                            ParseIso8601("2025-03-02T00:00:00Z"), results),
            PVR_ERROR_NO_ERROR);

  // The saved answer lists a programme of another channel too, which waits for that channel's
  // call.
  auto entries = kodi.Record().epg;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].title, "Evening News");
  EXPECT_EQ(entries[0].tag.iUniqueChannelId, static_cast<unsigned int>(uid));
  EXPECT_EQ(entries[0].tag.startTime, ParseIso8601("2025-03-01T18:00:00Z"));
  EXPECT_EQ(entries[0].tag.endTime, ParseIso8601("2025-03-01T18:30:00Z"));
  EXPECT_EQ(entries[1].title, "Harbour Lights");
  EXPECT_EQ(entries[1].episodeName, "The Lighthouse Keeper");
  EXPECT_EQ(loader->GetJellyfinProgramId(uid, entries[1].tag.iUniqueBroadcastId),
            "7d793037a0760186574b0282f2f435e1");

  kodi.ClearRecord();
  const int second = loader->GetChannelUid("2f7d6c5b4a3e42f1ad9c8b7a6f5e4d3c");
  ASSERT_EQ(loader->LoadEpg(second, ParseIso8601("2025-03-01T00:00:00Z"),
                            ParseIso8601("2025-03-02T00:00:00Z"), results),
            PVR_ERROR_NO_ERROR);
  entries = kodi.Record().epg;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].title, "The Long Crossing");
  EXPECT_EQ(entries[0].tag.iUniqueChannelId, static_cast<unsigned int>(second));
}

TEST_F(SavedAnswersTest, PlaybackInfoAnswersGiveTheUrlsKodiOpens)
{
  orvane::jellyfin::SharedClient client;
  client.SetClient(std::make_shared<JellyfinClient>(settings));
  orvane::playback::PlaybackResolver playback(client, settings, orvane::utilities::Clock::System());
  Serve("/Items/" + NORTHWIND_ONE + "/PlaybackInfo", "items-playbackinfo-livetv.json");
  // The server wrote its LAN address; the stream plays on the address the add-on reaches it at.
  EXPECT_EQ(playback.GetItemStreamUrl(NORTHWIND_ONE, {}),
            SERVER + "/LiveTv/LiveStreamFiles/0d4f5b2e8c1a47a39e6b2c8d4f0a1e3b/stream.ts");

  Serve("/Items/" + NORTHWIND_ONE + "/PlaybackInfo", "items-playbackinfo-livetv-transcode.json");
  const std::string transcoded = playback.GetItemStreamUrl(NORTHWIND_ONE, {});
  EXPECT_EQ(transcoded.rfind(SERVER + "/videos/1e6c5b4a-3f2d-41e0-9c8b-7a6f5e4d3c2b/live.m3u8?", 0),
            0u)
      << transcoded;
  EXPECT_NE(transcoded.find("&LiveStreamId=e8a4c2f6b0d94e1a8c6b4d2f0a8e6c4b_"), std::string::npos);
  // The token the server wrote into the URL is left out: Kodi logs the URLs it opens.
  EXPECT_EQ(transcoded.find("ApiKey="), std::string::npos) << transcoded;
  EXPECT_EQ(playback.GetPlaySessionId(), "7c4e1d2a9b8f4a6e8d3c2b1a0f9e8d7c");

  const std::string recording = "0f3e9a8b7c6d45e4a3b2c1d0e9f8a7b6";
  Serve("/Items/" + recording + "/PlaybackInfo", "items-playbackinfo-recording.json");
  EXPECT_EQ(playback.GetRecordingStreamUrl(recording, false, {}),
            SERVER + "/Videos/" + recording + "/stream?static=true");
}

} // namespace
