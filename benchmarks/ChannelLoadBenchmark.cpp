// SPDX-License-Identifier: GPL-2.0-or-later
// A channel load of 10,000 server channels decorated from a 50,000-entry reference playlist,
// against the floor of the same work: a bare jsoncpp parse of the channel-list answer plus a
// memchr line scan of the playlist bytes. The answer is served from memory by the test host, so
// no HTTP round trip is timed: what is timed is the loader reading the answer through Kodi's
// file interface, parsing it, reading and parsing the playlist file, and building the channels.
#include "channels/ChannelGroups.h"
#include "channels/Channels.h"
#include "jellyfin/JellyfinClient.h"
#include "livetv/ChannelLoader.h"
#include "settings/InstanceSettings.h"
#include "support/BenchmarkHost.h"
#include "support/PeakHeap.h"
#include "support/ReferencePlaylist.h"
#include "support/ServerAnswers.h"
#include "support/ThreadCpuClock.h"

#include <benchmark/benchmark.h>
#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{

using nivra::bench::CpuSecondsSince;
using nivra::bench::ThreadCpuClock;
using orvane::jellyfin::JellyfinClient;
using orvane::livetv::ChannelLoader;

constexpr int CHANNELS = 10000;
constexpr int PLAYLIST_ENTRIES = 50000;
// Server channels take the names of every fifth playlist entry: all 10,000 match.
constexpr int PLAYLIST_STRIDE = PLAYLIST_ENTRIES / CHANNELS;
const char* const SERVER = "http://127.0.0.1:8096";

struct Inputs
{
  Inputs()
      : playlist(nivra::bench::GenerateReferencePlaylist(PLAYLIST_ENTRIES)), playlistFile(playlist),
        answer(nivra::bench::GenerateChannelsAnswer(CHANNELS, PLAYLIST_STRIDE))
  {
  }
  const std::string playlist;
  const nivra::bench::PlaylistFile playlistFile;
  const std::string answer;
};

const Inputs& TheInputs()
{
  static const Inputs inputs;
  return inputs;
}

// The host as a signed-in instance with the reference playlist (a local file) and catch-up on,
// and the channel list answered from memory.
std::shared_ptr<orvane::settings::InstanceSettings> PrepareLoad(const Inputs& inputs)
{
  testhost::KodiHost& host = nivra::bench::PrepareSignedInHost(SERVER);
  nivra::bench::UseReferencePlaylist(host, inputs.playlistFile.Path());
  host.ServeFromMemory(std::string(SERVER) + "/LiveTv/Channels", inputs.answer);
  return std::make_shared<orvane::settings::InstanceSettings>();
}

// Fresh collections and loader, as the instance makes them for a load.
struct Load
{
  explicit Load(std::shared_ptr<orvane::settings::InstanceSettings> s)
      : settings(std::move(s)), channels(settings), groups(channels, settings),
        loader(std::make_shared<JellyfinClient>(settings), settings)
  {
    channels.Init();
    groups.Init();
    loader.SetServerId(nivra::bench::ServerId(0)); // as the connection hands it over
  }
  std::shared_ptr<orvane::settings::InstanceSettings> settings;
  orvane::channels::Channels channels;
  orvane::channels::ChannelGroups groups;
  ChannelLoader loader;
};

// The floor: jsoncpp's reader straight over the answer bytes, and the playlist's line ends.
bool BareParse(const Inputs& inputs)
{
  Json::Value root;
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  const bool parsed = reader->parse(inputs.answer.data(),
                                    inputs.answer.data() + inputs.answer.size(), &root, nullptr);
  benchmark::DoNotOptimize(nivra::bench::CountLines(inputs.playlist));
  return parsed && root["Items"].size() == CHANNELS;
}

double FastestBareParseSeconds(const Inputs& inputs)
{
  double fastest = 1e9;
  for (int run = 0; run < 10; ++run)
  {
    const ThreadCpuClock::time_point start = ThreadCpuClock::now();
    BareParse(inputs);
    fastest = std::min(fastest, CpuSecondsSince(start));
  }
  return fastest;
}

// Every channel loaded and decorated from its playlist entry.
bool LoadedAndDecorated(const Load& load)
{
  if (load.channels.GetChannelsAmount() != CHANNELS)
    return false;
  for (int i = 0; i < CHANNELS; ++i)
    if (load.channels.GetChannelAt(i)->playlistStreamUrl.empty())
      return false;
  return true;
}

void BM_ChannelLoadBareParse(benchmark::State& state)
{
  const Inputs& inputs = TheInputs();
  for (auto _ : state)
    if (!BareParse(inputs))
      state.SkipWithError("the answer did not parse");
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * (inputs.answer.size() + inputs.playlist.size())));
}

// LoadChannels end to end into fresh collections. Making and freeing the collections and the
// loader is not timed. Counters:
//   time_x_bare     fastest load / fastest bare parse plus line scan, in thread CPU time
//   memory_x_input  peak heap during one load (collections and id maps it leaves included)
//                   / (answer bytes + playlist bytes)
void BM_ChannelLoad(benchmark::State& state)
{
  const Inputs& inputs = TheInputs();
  const std::shared_ptr<orvane::settings::InstanceSettings> settings = PrepareLoad(inputs);

  double fastestLoad = 1e9;
  for (auto _ : state)
  {
    state.PauseTiming();
    auto load = std::make_unique<Load>(settings);
    state.ResumeTiming();
    const ThreadCpuClock::time_point start = ThreadCpuClock::now();
    const bool loaded = load->loader.LoadChannels(load->channels, load->groups);
    fastestLoad = std::min(fastestLoad, CpuSecondsSince(start));
    state.PauseTiming();
    if (!loaded || !LoadedAndDecorated(*load))
      state.SkipWithError("the channels did not load with their playlist entries");
    load.reset();
    state.ResumeTiming();
  }

  auto load = std::make_unique<Load>(settings);
  nivra::bench::StartPeakHeap();
  load->loader.LoadChannels(load->channels, load->groups);
  const size_t peak = nivra::bench::PeakHeapBytes();
  load.reset();

  const double inputBytes = static_cast<double>(inputs.answer.size() + inputs.playlist.size());
  state.counters["time_x_bare"] = fastestLoad / FastestBareParseSeconds(inputs);
  state.counters["memory_x_input"] = static_cast<double>(peak) / inputBytes;
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["answer_MB"] = static_cast<double>(inputs.answer.size()) / 1e6;
  state.counters["playlist_MB"] = static_cast<double>(inputs.playlist.size()) / 1e6;
}

BENCHMARK(BM_ChannelLoadBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChannelLoad)->Iterations(6)->Unit(benchmark::kMillisecond);

} // namespace
