// SPDX-License-Identifier: GPL-2.0-or-later
// One channel's guide of 500 programmes (the request's limit) against a bare jsoncpp parse of
// the same answer. The answer is served from memory by the test host, so no HTTP round trip is
// timed: what is timed is LoadEpg reading the answer through Kodi's file interface, parsing it,
// remembering the programme ids and handing every entry to Kodi (the test host's PVR instance,
// which copies each entry as Kodi does).
#include "channels/ChannelGroups.h"
#include "channels/Channels.h"
#include "jellyfin/JellyfinClient.h"
#include "livetv/ChannelLoader.h"
#include "settings/InstanceSettings.h"
#include "support/BenchmarkHost.h"
#include "support/PeakHeap.h"
#include "support/ServerAnswers.h"
#include "support/ThreadCpuClock.h"

#include <benchmark/benchmark.h>
#include <json/json.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace
{

using nivra::bench::CpuSecondsSince;
using nivra::bench::ThreadCpuClock;
using orvane::jellyfin::JellyfinClient;
using orvane::livetv::ChannelLoader;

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

  auto settings = std::make_shared<orvane::settings::InstanceSettings>();
  ChannelLoader loader(std::make_shared<JellyfinClient>(settings), settings);
  orvane::channels::Channels channels(settings);
  orvane::channels::ChannelGroups groups(channels, settings);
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

// The server's guide of many channels: each request's answer holds the programmes of the channels
// its body names, made once per distinct list of channels and then served from memory.
class GuideServer
{
public:
  GuideServer(int channels, int programmes) : programmesPerChannel(programmes)
  {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    for (int i = 0; i < channels; ++i)
    {
      const std::string id = nivra::bench::ServerId(static_cast<unsigned long long>(i));
      const Json::Value answer = Parse(nivra::bench::GenerateProgramsAnswer(id, programmes));
      std::string items;
      for (const Json::Value& item : answer["Items"])
        items += (items.empty() ? "" : ",") + Json::writeString(writer, item);
      itemsById.emplace(id, std::move(items));
    }
  }

  std::shared_ptr<const std::string> Answer(const std::string& body)
  {
    // Keyed by the channel list alone: every round asks for another window.
    const size_t begin = body.find("\"ChannelIds\"");
    const std::string channels =
        begin == std::string::npos ? "" : body.substr(begin, body.find(']', begin) - begin);
    std::lock_guard<std::mutex> lock(mutex);
    ++requests;
    std::shared_ptr<const std::string>& answer = answersByChannels[channels];
    if (!answer)
    {
      const Json::Value request = Parse(body);
      std::string text = "{\"Items\":[";
      bool first = true;
      for (const Json::Value& id : request["ChannelIds"])
      {
        text += (first ? "" : ",") + itemsById[id.asString()];
        first = false;
      }
      text += "],\"TotalRecordCount\":" +
              std::to_string(request["ChannelIds"].size() * programmesPerChannel) +
              ",\"StartIndex\":0}";
      answer = std::make_shared<const std::string>(std::move(text));
    }
    return answer;
  }

  size_t TakeRequestCount()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(requests, 0);
  }

private:
  static Json::Value Parse(const std::string& text)
  {
    Json::Value value;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
    return value;
  }

  const unsigned int programmesPerChannel;
  std::mutex mutex;
  std::unordered_map<std::string, std::string> itemsById;
  std::unordered_map<std::string, std::shared_ptr<const std::string>> answersByChannels;
  size_t requests = 0;
};

// One round of Kodi's guide calls over every channel, in channel order; false when a call
// failed.
bool GuideRound(ChannelLoader& loader, const std::vector<int>& channelUids, time_t start,
                testhost::PvrInstance& kodi)
{
  bool answered = true;
  for (const int channelUid : channelUids)
  {
    kodi::addon::PVREPGTagsResultSet results(kodi.Pvr(), kodi.Handle());
    answered =
        loader.LoadEpg(channelUid, start, start + 14 * 86400, results) == PVR_ERROR_NO_ERROR &&
        answered;
  }
  return answered;
}

// Whether Kodi received the whole guide of the last round; empties what it received.
bool TakeWholeGuide(testhost::PvrInstance& kodi, size_t programmes)
{
  const bool whole = kodi.Record().epg.size() == programmes;
  kodi.ClearRecord();
  return whole;
}

// Kodi's guide for 5,000 channels of 24 programmes: through the guide's batches and cache, and
// channel by channel (one request each, as before batching). Counters:
//   time_x_per_channel  fastest batched round / fastest round channel by channel, in process
//                       CPU time (the batches are fetched partly on the guide's own thread)
//   requests_batched, requests_per_channel  guide requests of one round
//   peak_MB             peak heap of one batched round, the entries Kodi holds included
void BM_GuideBatches(benchmark::State& state)
{
  const int channelCount = static_cast<int>(state.range(0));
  constexpr int PROGRAMMES = 24;
  testhost::KodiHost& host = nivra::bench::PrepareHost();
  host.SetString("jellyfinServerAddress", SERVER);
  host.SetString("jellyfinAccessToken", "0123456789abcdef0123456789abcdef");
  host.SetString("jellyfinUserId", "fedcba9876543210fedcba9876543210");
  host.SetBool("isLoggedIn", true);
  host.ServeFromMemory(std::string(SERVER) + "/LiveTv/Channels",
                       nivra::bench::GenerateChannelsAnswer(channelCount, 1));
  auto server = std::make_shared<GuideServer>(channelCount, PROGRAMMES);
  host.ServeFromMemory(std::string(SERVER) + "/LiveTv/Programs",
                       [server](const std::string& body) { return server->Answer(body); });

  auto settings = std::make_shared<orvane::settings::InstanceSettings>();
  const auto loaded = [&](const orvane::livetv::GuideLimits& limits)
  {
    auto loader =
        std::make_unique<ChannelLoader>(std::make_shared<JellyfinClient>(settings), settings,
                                        orvane::utilities::Clock::System(), limits);
    orvane::channels::Channels channels(settings);
    orvane::channels::ChannelGroups groups(channels, settings);
    channels.Init();
    groups.Init();
    loader->SetServerId(nivra::bench::ServerId(0));
    std::vector<int> uids;
    if (loader->LoadChannels(channels, groups))
      for (int i = 0; i < channels.GetChannelsAmount(); ++i)
        uids.push_back(channels.GetChannelAt(i)->uniqueId);
    return std::make_pair(std::move(loader), uids);
  };
  orvane::livetv::GuideLimits oneByOne;
  oneByOne.maxBatchChannels = 1;
  auto [batched, uids] = loaded({});
  auto perChannel = loaded(oneByOne).first;
  if (uids.size() != static_cast<size_t>(channelCount))
  {
    state.SkipWithError("the channels did not load");
    return;
  }

  testhost::PvrInstance kodi;
  const size_t wholeGuide = uids.size() * PROGRAMMES;
  time_t start = WINDOW_START;
  // One round each before the timed ones, so that every answer is made before it is timed.
  GuideRound(*batched, uids, start++, kodi);
  GuideRound(*perChannel, uids, start++, kodi);
  kodi.ClearRecord();
  server->TakeRequestCount();

  double fastestBatched = 1e9;
  double fastestPerChannel = 1e9;
  size_t batchedRequests = 0;
  size_t perChannelRequests = 0;
  for (auto _ : state)
  {
    double cpu = nivra::bench::ProcessCpuSeconds();
    bool whole = GuideRound(*batched, uids, start++, kodi);
    fastestBatched = std::min(fastestBatched, nivra::bench::ProcessCpuSeconds() - cpu);
    state.PauseTiming();
    batchedRequests = server->TakeRequestCount();
    whole = TakeWholeGuide(kodi, wholeGuide) && whole;
    state.ResumeTiming();
    cpu = nivra::bench::ProcessCpuSeconds();
    whole = GuideRound(*perChannel, uids, start++, kodi) && whole;
    fastestPerChannel = std::min(fastestPerChannel, nivra::bench::ProcessCpuSeconds() - cpu);
    state.PauseTiming();
    perChannelRequests = server->TakeRequestCount();
    whole = TakeWholeGuide(kodi, wholeGuide) && whole;
    state.ResumeTiming();
    if (!whole)
    {
      state.SkipWithError("a channel's guide did not load");
      return;
    }
  }

  nivra::bench::StartPeakHeap();
  GuideRound(*batched, uids, start++, kodi);
  const size_t peak = nivra::bench::PeakHeapBytes();
  kodi.ClearRecord();
  state.counters["time_x_per_channel"] = fastestBatched / fastestPerChannel;
  state.counters["requests_batched"] = static_cast<double>(batchedRequests);
  state.counters["requests_per_channel"] = static_cast<double>(perChannelRequests);
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}

BENCHMARK(BM_GuideBareParse)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuideLoad)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuideBatches)->Arg(5000)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
