// SPDX-License-Identifier: GPL-2.0-or-later
// One channel's guide of 500 programmes (the request's limit) against a bare jsoncpp parse of
// the same answer. The answer is served from memory by the test host, so no HTTP round trip is
// timed: what is timed is LoadEpg reading the answer through Kodi's file interface, parsing it,
// remembering the programme ids and handing every entry to Kodi (the test host's PVR instance,
// which copies each entry as Kodi does).
#include "channels/ChannelGroups.h"
#include "channels/Channels.h"
#include "jellyfin/JellyfinClient.h"
#include "livetv/JellyfinChannelLoader.h"
#include "settings/InstanceSettings.h"
#include "support/BenchmarkHost.h"
#include "support/ServerAnswers.h"
#include "support/ThreadCpuClock.h"

#include <benchmark/benchmark.h>
#include <json/json.h>

#include <algorithm>
#include <memory>

namespace
{

using nivra::bench::CpuSecondsSince;
using nivra::bench::ThreadCpuClock;
using orvane::jellyfin::JellyfinChannelLoader;
using orvane::jellyfin::JellyfinClient;

const char* const SERVER = "http://127.0.0.1:8096";
constexpr time_t WINDOW_START = 1740787200; // 2025-03-01 00:00 UTC
constexpr time_t WINDOW_END = WINDOW_START + 14 * 86400;

bool BareParse(const std::string& answer, int programmes)
{
  Json::Value root;
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  const bool parsed = reader->parse(answer.data(), answer.data() + answer.size(), &root, nullptr);
  return parsed && root["Items"].size() == static_cast<unsigned int>(programmes);
}

void BM_GuideBareParse(benchmark::State& state)
{
  const int programmes = static_cast<int>(state.range(0));
  const std::string answer =
      nivra::bench::GenerateProgramsAnswer(nivra::bench::ServerId(0), programmes);
  for (auto _ : state)
    if (!BareParse(answer, programmes))
      state.SkipWithError("the answer did not parse");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}

// LoadEpg for a channel of a loaded list. Counters:
//   time_x_bare  fastest guide load / fastest bare parse of the same answer, in thread CPU time
void BM_GuideLoad(benchmark::State& state)
{
  const int programmes = static_cast<int>(state.range(0));
  testhost::KodiHost& host = nivra::bench::PrepareHost();
  host.SetString("jellyfinServerAddress", SERVER);
  host.SetString("jellyfinAccessToken", "0123456789abcdef0123456789abcdef");
  host.SetString("jellyfinUserId", "fedcba9876543210fedcba9876543210");
  host.SetBool("isLoggedIn", true);
  host.ServeFromMemory(std::string(SERVER) + "/LiveTv/Channels",
                       nivra::bench::GenerateChannelsAnswer(1, 1));
  const std::string channelId = nivra::bench::ServerId(0);
  const std::string answer = nivra::bench::GenerateProgramsAnswer(channelId, programmes);
  host.ServeFromMemory(std::string(SERVER) + "/LiveTv/Programs", answer);

  auto settings = std::make_shared<orvane::InstanceSettings>();
  JellyfinChannelLoader loader(std::make_shared<JellyfinClient>(settings), settings);
  orvane::Channels channels(settings);
  orvane::ChannelGroups groups(channels, settings);
  channels.Init();
  groups.Init();
  loader.SetServerId(nivra::bench::ServerId(0)); // as the connection hands it over
  const int channelUid =
      loader.LoadChannels(channels, groups) ? loader.GetChannelUid(channelId) : 0;
  if (channelUid == 0)
  {
    state.SkipWithError("the channel did not load");
    return;
  }

  testhost::PvrInstance kodi;
  double fastestLoad = 1e9;
  for (auto _ : state)
  {
    kodi::addon::PVREPGTagsResultSet results(kodi.Pvr(), kodi.Handle());
    const ThreadCpuClock::time_point start = ThreadCpuClock::now();
    const PVR_ERROR error = loader.LoadEpg(channelUid, WINDOW_START, WINDOW_END, results);
    fastestLoad = std::min(fastestLoad, CpuSecondsSince(start));
    state.PauseTiming();
    if (error != PVR_ERROR_NO_ERROR || kodi.Record().epg.size() != static_cast<size_t>(programmes))
      state.SkipWithError("the guide did not load");
    kodi.ClearRecord();
    state.ResumeTiming();
  }

  double fastestBare = 1e9;
  for (int run = 0; run < 20; ++run)
  {
    const ThreadCpuClock::time_point start = ThreadCpuClock::now();
    BareParse(answer, programmes);
    fastestBare = std::min(fastestBare, CpuSecondsSince(start));
  }
  state.counters["time_x_bare"] = fastestLoad / fastestBare;
  state.counters["answer_kB"] = static_cast<double>(answer.size()) / 1e3;
}

BENCHMARK(BM_GuideBareParse)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuideLoad)->Arg(500)->Unit(benchmark::kMicrosecond);

} // namespace
