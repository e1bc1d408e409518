// SPDX-License-Identifier: GPL-2.0-or-later
// What one server answer may cost: every endpoint fed the worst-shaped answers its limits let
// through (as many JSON values as the text and the value bound allow, in the shapes jsoncpp
// spends most on), with the add-on's peak heap measured while it reads and uses the answer.
// Kodi often runs on boxes with 1-2 GiB: no answer may make the add-on hold 256 MiB.
#include "channels/ChannelGroups.h"
#include "channels/Channels.h"
#include "jellyfin/JellyfinClient.h"
#include "livetv/ChannelLoader.h"
#include "settings/InstanceSettings.h"
#include "support/BenchmarkHost.h"
#include "support/PeakHeap.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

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
    testhost::KodiHost& host = nivra::bench::PrepareHost();
    host.SetString("jellyfinServerAddress", SERVER);
    host.SetString("jellyfinAccessToken", "0123456789abcdef0123456789abcdef");
    host.SetString("jellyfinUserId", "fedcba9876543210fedcba9876543210");
    host.SetBool("isLoggedIn", true);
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

TEST_F(AnswerMemoryTest, EveryOtherEndpointStaysUnderTheBoundWhateverItsShape)
{
  const std::pair<std::string, size_t> endpoints[] = {
      {"/LiveTv/Programs", 16 * MiB},     {"/LiveTv/Recordings", 16 * MiB},
      {"/LiveTv/Timers", 8 * MiB},        {"/LiveTv/SeriesTimers", 8 * MiB},
      {"/Items/x/PlaybackInfo", 4 * MiB}, {"/System/Info/Public", 1 * MiB},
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
