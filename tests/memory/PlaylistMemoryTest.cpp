// SPDX-License-Identifier: GPL-2.0-or-later
// What a reference playlist may cost: a channel load, as a connection runs it, decorated from
// playlists of the shapes that cost most per byte (a group list in force over every entry, one
// entry in a hundred thousand groups, a group of its own for each of a million entries), with
// the add-on's peak heap measured over the whole load. No playlist may make the add-on hold
// 256 MiB, and a realistic one costs at most three times its bytes (with the answer's) and 8 MiB.
#include "channels/ChannelGroups.h"
#include "channels/Channels.h"
#include "jellyfin/JellyfinClient.h"
#include "livetv/ChannelLoader.h"
#include "settings/InstanceSettings.h"
#include "support/BenchmarkHost.h"
#include "support/PeakHeap.h"
#include "support/ReferencePlaylist.h"
#include "support/ServerAnswers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace
{

const char* const SERVER = "http://127.0.0.1:8096";
constexpr size_t MiB = 1024 * 1024;
constexpr size_t HEAP_BOUND = 256 * MiB;
// The most channels a load takes from the server.
constexpr int SERVER_CHANNELS = 10000;

// "Channel 0" ... : the names the shapes' entries carry, so that the server's channels match.
std::string ChannelName(int index)
{
  return "Channel " + std::to_string(index);
}

std::string Entry(int index, const std::string& attributes = "")
{
  return "#EXTINF:-1" + attributes + "," + ChannelName(index) + "\nhttp://127.0.0.1/" +
         std::to_string(index) + "\n";
}

// "g0;g1;...": count group names.
std::string GroupList(int count)
{
  std::string list;
  for (int i = 0; i < count; ++i)
    list += (i > 0 ? ";g" : "g") + std::to_string(i);
  return list;
}

// The server's channel list: SERVER_CHANNELS channels named like the shapes' entries.
std::string ChannelsAnswer()
{
  std::string answer = R"({"Items":[)";
  for (int i = 0; i < SERVER_CHANNELS; ++i)
    answer += std::string(i > 0 ? "," : "") + R"({"Id":")" + nivra::bench::ServerId(i + 1) +
              R"(","Name":")" + ChannelName(i) + R"("})";
  return answer + R"(],"TotalRecordCount":)" + std::to_string(SERVER_CHANNELS) + "}";
}

struct Shape
{
  const char* name;
  std::function<std::string()> make;
};

void PrintTo(const Shape& shape, std::ostream* out)
{
  *out << shape.name;
}

const Shape SHAPES[] = {
    {"ExtgrpOf5000GroupsOverEveryEntry",
     []
     {
       std::string text = "#EXTM3U\n#EXTGRP:" + GroupList(5000) + "\n";
       for (int i = 0; text.size() < 400 * 1024; ++i)
         text += Entry(i);
       return text;
     }},
    {"OneGroupTitleOf100000Groups",
     [] { return "#EXTM3U\n" + Entry(0, " group-title=\"" + GroupList(100000) + "\""); }},
    {"AGroupOfItsOwnForEachOfAMillionEntries",
     []
     {
       // Entries without a URL line: as many as the size cap allows, each its own group.
       std::string text = "#EXTM3U\n";
       for (int i = 0; i < 1000000; ++i)
         text += "#EXTINF:-1 group-title=\"g" + std::to_string(i) + "\"," + ChannelName(i) + "\n";
       return text;
     }},
};

// The peak heap of a channel load of the server's channels (answer) decorated from the
// playlist, above what was in use before.
size_t PeakOfLoad(const std::string& playlist, const std::string& answer)
{
  const nivra::bench::PlaylistFile file(playlist);
  testhost::KodiHost& host = nivra::bench::PrepareSignedInHost(SERVER);
  nivra::bench::UseReferencePlaylist(host, file.Path());
  host.ServeFromMemory(std::string(SERVER) + "/LiveTv/Channels", answer);
  auto settings = std::make_shared<orvane::settings::InstanceSettings>();

  nivra::bench::StartPeakHeap();
  {
    orvane::channels::Channels channels(settings);
    orvane::channels::ChannelGroups groups(channels, settings);
    channels.Init();
    groups.Init();
    orvane::livetv::ChannelLoader loader(
        std::make_shared<orvane::jellyfin::JellyfinClient>(settings), settings);
    loader.SetServerId("5e7ae700000000000000000000000001");
    EXPECT_TRUE(loader.LoadChannels(channels, groups));
    EXPECT_GT(groups.GetChannelGroupsAmount(), 1); // the playlist's groups were made
  }
  const size_t peak = nivra::bench::PeakHeapBytes();
  host.StopServingFromMemory(std::string(SERVER) + "/LiveTv/Channels");
  return peak;
}

class PlaylistMemoryTest : public ::testing::TestWithParam<Shape>
{
};

TEST_P(PlaylistMemoryTest, ALoadStaysUnderTheBound)
{
  const std::string playlist = GetParam().make();
  const size_t peak = PeakOfLoad(playlist, ChannelsAnswer());
  EXPECT_LT(peak, HEAP_BOUND) << peak / MiB << " MiB";
  std::printf("%s (%zu KiB): %zu MiB\n", GetParam().name, playlist.size() / 1024, peak / MiB);
}

INSTANTIATE_TEST_SUITE_P(WorstShapes, PlaylistMemoryTest, ::testing::ValuesIn(SHAPES),
                         [](const auto& info) { return std::string(info.param.name); });

// A provider's playlist of 50,000 entries (16 MB) decorating 10,000 server channels.
TEST(PlaylistMemoryRealisticTest, ALoadCostsAtMostThreeTimesItsInputAnd8MiB)
{
  const std::string playlist = nivra::bench::GenerateReferencePlaylist(50000);
  const std::string answer = nivra::bench::GenerateChannelsAnswer(SERVER_CHANNELS, 5);
  const size_t peak = PeakOfLoad(playlist, answer);
  const size_t input = playlist.size() + answer.size();
  EXPECT_LT(peak, 3 * input + 8 * MiB) << peak / MiB << " MiB";
  std::printf("realistic playlist (%zu KiB) and answer (%zu KiB): %zu MiB, %.2f x the input\n",
              playlist.size() / 1024, answer.size() / 1024, peak / MiB,
              static_cast<double>(peak) / static_cast<double>(input));
}

} // namespace
