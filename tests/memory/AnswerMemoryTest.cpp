// SPDX-License-Identifier: GPL-2.0-or-later
// What one server answer may cost: every endpoint fed the worst-shaped answers its limits let
// through (as many JSON values as the text and the value bound allow, in the shapes jsoncpp
// spends most on), with the add-on's peak heap measured while it reads and uses the answer: the
// lists on the way Kodi's calls take them, up to Kodi's transfer of every entry. Kodi often runs
// on boxes with 1-2 GiB: no answer may make the add-on hold 256 MiB.
#include "channels/ChannelGroups.h"
#include "channels/Channels.h"
#include "jellyfin/JellyfinClient.h"
#include "jellyfin/SharedClient.h"
#include "livetv/ChannelLoader.h"
#include "livetv/Guide.h"
#include "recordings/RecordingManager.h"
#include "settings/InstanceSettings.h"
#include "support/BenchmarkHost.h"
#include "support/DiscardingTransfer.h"
#include "support/PeakHeap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

using orvane::jellyfin::JellyfinClient;
using orvane::jellyfin::Request;

const char* const SERVER = "http://127.0.0.1:8096";
constexpr size_t MiB = 1024 * 1024;
constexpr size_t HEAP_BOUND = 256 * MiB;
// The request layer's bound on the values of one answer.
constexpr size_t VALUE_BOUND = 2000000;

// Answers of at most maxBytes: element repeated between head and tail as often as both the
// size and the value bound allow (valuesPerElement values each), or one more than the bound
// allows when overTheBound.
std::string Repeated(const std::string& head, const std::string& element, size_t valuesPerElement,
                     const std::string& tail, size_t maxBytes, bool overTheBound)
{
  size_t count = (maxBytes - head.size() - tail.size()) / (element.size() + 1);
  if (!overTheBound)
    count = std::min(count, VALUE_BOUND / valuesPerElement - 2);
  std::string text = head;
  text.reserve(head.size() + count * (element.size() + 1) + tail.size());
  for (size_t i = 0; i < count; ++i)
  {
    if (i > 0)
      text += ',';
    text += element;
  }
  return text + tail;
}

// Answers of at most maxBytes: items made by item(i) for i = 0, 1, ... between head and tail, as
// many as both the size and the value bound allow (valuesPerItem values each).
std::string Numbered(const std::string& head, const std::function<std::string(size_t)>& item,
                     size_t valuesPerItem, const std::string& tail, size_t maxBytes)
{
  std::string text = head;
  for (size_t i = 0; i < VALUE_BOUND / valuesPerItem - 2; ++i)
  {
    std::string next = (i > 0 ? "," : "") + item(i);
    if (text.size() + next.size() + tail.size() > maxBytes)
      break;
    text += next;
  }
  return text + tail;
}

struct Shape
{
  const char* name;
  std::function<std::string(size_t maxBytes, bool overTheBound)> make;
};

const Shape SHAPES[] = {
    {"zeros", [](size_t bytes, bool over) { return Repeated("[", "0", 1, "]", bytes, over); }},
    {"empty objects",
     [](size_t bytes, bool over) { return Repeated(R"({"Items":[)", "{}", 2, "]}", bytes, over); }},
    {"empty arrays",
     [](size_t bytes, bool over) { return Repeated(R"({"Items":[)", "[]", 2, "]}", bytes, over); }},
    {"named items",
     [](size_t bytes, bool over)
     {
       return Repeated(R"({"Items":[)", R"({"Id":"0123456789abcdef0123456789abcdef","Name":"N"})",
                       5, "]}", bytes, over);
     }},
    {"one string", [](size_t bytes, bool)
     { return R"({"Items":[{"Name":")" + std::string(bytes - 24, 'x') + R"("}]})"; }},
};

class AnswerMemoryTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    nivra::bench::PrepareSignedInHost(SERVER);
    settings = std::make_shared<orvane::settings::InstanceSettings>();
  }

  // The peak heap of use() while path answers text, above what was in use before.
  size_t PeakWhileAnswering(const std::string& path, std::string text,
                            const std::function<void()>& use)
  {
    testhost::KodiHost& host = nivra::bench::PrepareHost();
    host.ServeFromMemory(std::string(SERVER) + path, std::move(text));
    nivra::bench::StartPeakHeap();
    use();
    const size_t peak = nivra::bench::PeakHeapBytes();
    host.StopServingFromMemory(std::string(SERVER) + path);
    return peak;
  }

  std::shared_ptr<orvane::settings::InstanceSettings> settings;
};

TEST_F(AnswerMemoryTest, TheChannelListStaysUnderTheBoundWhateverItsShape)
{
  constexpr size_t cap = 24 * MiB;
  for (const Shape& shape : SHAPES)
    for (const bool over : {false, true})
    {
      SCOPED_TRACE(std::string(shape.name) + (over ? ", over the value bound" : ""));
      const size_t peak =
          PeakWhileAnswering("/LiveTv/Channels", shape.make(cap, over),
                             [this]
                             {
                               orvane::channels::Channels channels(settings);
                               orvane::channels::ChannelGroups groups(channels, settings);
                               channels.Init();
                               groups.Init();
                               orvane::livetv::ChannelLoader loader(
                                   std::make_shared<JellyfinClient>(settings), settings);
                               loader.SetServerId("5e7ae700000000000000000000000001");
                               loader.LoadChannels(channels, groups);
                             });
      EXPECT_LT(peak, HEAP_BOUND) << peak / MiB << " MiB";
      std::printf("channel list, %s%s: %zu MiB\n", shape.name, over ? " (over)" : "", peak / MiB);
    }
}

// The shapes of a list answer that cost most once the add-on keeps its items: as many distinct
// minimal items as the value bound lets through, and items as full of text as the size allows.
// Item i starts with members(i) (and the JSON values they count for).
std::vector<Shape> ListShapes(
    std::function<std::string(size_t i)> members = [](size_t) { return std::string(); },
    size_t memberValues = 0)
{
  return {
      {"distinct minimal items",
       [=](size_t bytes, bool)
       {
         return Numbered(R"({"Items":[)",
                         [&](size_t i)
                         { return "{" + members(i) + R"("Id":")" + std::to_string(i) + "\"}"; },
                         3 + memberValues, "]}", bytes);
       }},
      {"items full of text",
       [=](size_t bytes, bool)
       {
         const std::string text(400, 'x');
         return Numbered(R"({"Items":[)",
                         [&](size_t i)
                         {
                           return "{" + members(i) + R"("Id":")" + std::to_string(i) +
                                  R"(","Name":")" + text + R"(","Overview":")" + text +
                                  R"(","EpisodeTitle":")" + text + R"(","SeriesName":")" + text +
                                  R"(","Genres":[")" + text + R"("]})";
                         },
                         13 + memberValues, "]}", bytes);
       }},
  };
}

TEST_F(AnswerMemoryTest, RecordingAndTimerListsStayUnderTheBoundOnTheirWayToKodi)
{
  const struct
  {
    const char* path;
    size_t cap;
    std::function<void(orvane::recordings::RecordingManager&, nivra::bench::DiscardingTransfer&)>
        loadAndHandOver;
  } lists[] = {
      {"/LiveTv/Recordings", 16 * MiB,
       [](auto& manager, auto& kodi)
       {
         manager.LoadRecordings();
         auto results = kodi.Recordings();
         manager.GetRecordings(results);
       }},
      {"/LiveTv/Timers", 8 * MiB,
       [](auto& manager, auto& kodi)
       {
         manager.LoadTimers();
         auto results = kodi.Timers();
         manager.GetTimers(results);
       }},
      {"/LiveTv/SeriesTimers", 8 * MiB,
       [](auto& manager, auto& kodi)
       {
         manager.LoadSeriesTimers();
         auto results = kodi.Timers();
         manager.GetTimers(results);
       }},
  };
  for (const auto& list : lists)
    for (const Shape& shape : ListShapes())
    {
      SCOPED_TRACE(std::string(list.path) + ", " + shape.name);
      size_t handedOver = 0;
      const size_t peak = PeakWhileAnswering(list.path, shape.make(list.cap, false),
                                             [&]
                                             {
                                               orvane::recordings::RecordingManager manager(
                                                   std::make_shared<JellyfinClient>(settings),
                                                   nullptr, nullptr, settings);
                                               nivra::bench::DiscardingTransfer kodi;
                                               list.loadAndHandOver(manager, kodi);
                                               handedOver = kodi.Entries();
                                             });
      EXPECT_GT(handedOver, 0u);
      EXPECT_LT(peak, HEAP_BOUND) << peak / MiB << " MiB";
      std::printf("%s, %s: %zu entries, %zu MiB\n", list.path, shape.name, handedOver, peak / MiB);
    }
}

TEST_F(AnswerMemoryTest, TheGuideStaysUnderTheBoundOnItsWayToKodi)
{
  // A batch of 200 channels, the most a batch takes.
  std::vector<orvane::livetv::GuideChannel> channels;
  for (int i = 1; i <= 200; ++i)
    channels.push_back({i, "c" + std::to_string(i)});
  // Programmes of every channel of the batch, airing in the window.
  const std::vector<Shape> shapes = ListShapes(
      [](size_t i)
      {
        return R"("ChannelId":"c)" + std::to_string(1 + i % 200) +
               R"(","StartDate":"2030-03-04T18:00:00Z","EndDate":"2030-03-04T19:00:00Z",)";
      },
      6);
  for (const Shape& shape : shapes)
  {
    SCOPED_TRACE(shape.name);
    size_t handedOver = 0;
    const size_t peak = PeakWhileAnswering(
        "/LiveTv/Programs", shape.make(16 * MiB, false),
        [&]
        {
          orvane::jellyfin::SharedClient client;
          client.SetClient(std::make_shared<JellyfinClient>(settings));
          orvane::livetv::Guide guide(client, orvane::utilities::Clock::System(), {});
          guide.SetChannels(channels);
          nivra::bench::DiscardingTransfer kodi;
          auto results = kodi.Tags();
          guide.Load(1, 1898870400, 1898956800, results);
          handedOver = kodi.Entries();
        });
    EXPECT_GT(handedOver, 0u);
    EXPECT_LT(peak, HEAP_BOUND) << peak / MiB << " MiB";
    std::printf("guide, %s: %zu entries, %zu MiB\n", shape.name, handedOver, peak / MiB);
  }
}

TEST_F(AnswerMemoryTest, EveryOtherEndpointStaysUnderTheBoundWhateverItsShape)
{
  const std::pair<std::string, size_t> endpoints[] = {
      {"/Items/x/PlaybackInfo", 4 * MiB},
      {"/System/Info/Public", 1 * MiB},
  };
  for (const auto& [path, cap] : endpoints)
    for (const Shape& shape : SHAPES)
    {
      SCOPED_TRACE(path + ", " + shape.name);
      JellyfinClient client(settings);
      const size_t peak =
          PeakWhileAnswering(path, shape.make(cap, false),
                             [&client, &path = path] { client.Send(Request::Get(path)); });
      EXPECT_LT(peak, HEAP_BOUND) << peak / MiB << " MiB";
      std::printf("%s, %s: %zu MiB\n", path.c_str(), shape.name, peak / MiB);
    }
}

} // namespace
