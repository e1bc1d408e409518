// SPDX-License-Identifier: GPL-2.0-or-later
// The change poll of 5,000 recordings and 1,000 timers against a bare jsoncpp parse of the two
// answers they come from, and the add-on's peak heap for each list from its answer to Kodi's
// transfer. The answers are served from memory by the test host, so no HTTP round trip is timed.
#include "jellyfin/JellyfinClient.h"
#include "jellyfin/SharedClient.h"
#include "livetv/ChannelLoader.h"
#include "playback/PlaybackResolver.h"
#include "recordings/RecordingManager.h"
#include "settings/InstanceSettings.h"
#include "support/BenchmarkHost.h"
#include "support/DiscardingTransfer.h"
#include "support/PeakHeap.h"
#include "support/ServerAnswers.h"
#include "support/ThreadCpuClock.h"

#include <benchmark/benchmark.h>
#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace
{

using nivra::bench::CpuSecondsSince;
using nivra::bench::ServerId;
using nivra::bench::ThreadCpuClock;

const char* const SERVER = "http://127.0.0.1:8096";
constexpr int RECORDINGS = 5000;
constexpr int TIMERS = 1000;
const std::string OVERVIEW =
    "A storm closes the harbour for three days, and the keeper of the lighthouse has to decide "
    "whom to trust with the last boat out; meanwhile the town council argues about the new pier.";

std::string Date(int day, int minute)
{
  char text[40];
  std::snprintf(text, sizeof(text), "2025-%02d-%02dT%02d:%02d:00.0000000Z", 1 + day / 28,
                1 + day % 28, (minute / 60) % 24, minute % 60);
  return text;
}

// The server's list answer around the items, written compactly.
std::string QueryResult(const Json::Value& items)
{
  Json::Value answer;
  answer["Items"] = items;
  answer["TotalRecordCount"] = items.size();
  answer["StartIndex"] = 0;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, answer);
}

// The server's answer to "/LiveTv/Recordings" with Overview and DateCreated: finished episodes,
// films and videos with user data and images, one in fifty still being recorded.
std::string RecordingsAnswer()
{
  Json::Value items(Json::arrayValue);
  for (int i = 0; i < RECORDINGS; ++i)
  {
    const std::string id = ServerId(100000 + i);
    const bool inProgress = i % 50 == 0;
    const bool episode = i % 3 != 0;
    Json::Value item;
    item["Name"] = episode ? "Episode " + std::to_string(i) : "Film " + std::to_string(i);
    item["ServerId"] = ServerId(1);
    item["Id"] = id;
    item["DateCreated"] = Date(i % 300, i % 1440);
    item["Container"] = "ts";
    item["ChannelId"] = Json::nullValue;
    item["Overview"] = OVERVIEW;
    item["IsFolder"] = false;
    item["Type"] = inProgress ? "Recording" : episode ? "Episode" : "Movie";
    if (inProgress)
    {
      item["ChannelName"] = "Channel " + std::to_string(i % 200);
      item["StartDate"] = Date(i % 300, i % 1440);
      item["EndDate"] = Date(i % 300, i % 1440 + 60);
      item["Status"] = "InProgress";
      item["TimerId"] = ServerId(200000 + i);
    }
    else
    {
      item["RunTimeTicks"] = Json::Int64(36000000000) + i;
      item["ProductionYear"] = 2020 + i % 5;
    }
    if (episode)
    {
      item["IndexNumber"] = i % 20 + 1;
      item["ParentIndexNumber"] = i % 4 + 1;
      item["SeriesName"] = "Series " + std::to_string(i % 120);
      item["SeriesId"] = ServerId(300000 + i % 120);
    }
    item["VideoType"] = "VideoFile";
    item["LocationType"] = "FileSystem";
    item["MediaType"] = "Video";
    item["Genres"].append(i % 2 ? "Drama" : "Documentary");
    Json::Value& userData = item["UserData"];
    userData["PlaybackPositionTicks"] = Json::Int64(i % 7 == 0 ? 6000000000 : 0);
    userData["PlayCount"] = i % 4 == 0 ? 1 : 0;
    userData["IsFavorite"] = false;
    userData["Played"] = i % 4 == 0;
    userData["Key"] = id;
    userData["ItemId"] = id;
    const std::string tag = ServerId(400000 + i);
    item["ImageTags"]["Primary"] = tag;
    item["BackdropImageTags"] = Json::Value(Json::arrayValue);
    item["ImageBlurHashes"]["Primary"][tag] = "LKO2?U%2Tw=w]~RBVZRi};RPxuwH";
    items.append(item);
  }
  return QueryResult(items);
}

// The server's answer to "/LiveTv/Timers": guide timers with their programme, a third of them
// made by series rules.
std::string TimersAnswer()
{
  Json::Value items(Json::arrayValue);
  for (int i = 0; i < TIMERS; ++i)
  {
    const std::string programId = ServerId(500000 + i);
    const std::string channelId = ServerId(600000 + i % 200);
    Json::Value item;
    item["Id"] = ServerId(700000 + i);
    item["Type"] = "Timer";
    item["ServerId"] = ServerId(1);
    item["ExternalId"] = ServerId(800000 + i);
    item["ChannelId"] = channelId;
    item["ExternalChannelId"] = std::to_string(i % 200);
    item["ChannelName"] = "Channel " + std::to_string(i % 200);
    item["ProgramId"] = programId;
    item["ExternalProgramId"] = std::to_string(900000 + i);
    item["Name"] = "Programme " + std::to_string(i);
    item["Overview"] = OVERVIEW;
    item["StartDate"] = Date(i % 14, i % 1440);
    item["EndDate"] = Date(i % 14, i % 1440 + 30);
    item["ServiceName"] = "Emby";
    item["Priority"] = 0;
    item["PrePaddingSeconds"] = 60;
    item["PostPaddingSeconds"] = 300;
    item["IsPrePaddingRequired"] = false;
    item["IsPostPaddingRequired"] = false;
    item["KeepUntil"] = "UntilDeleted";
    item["Status"] = "New";
    if (i % 3 == 0)
      item["SeriesTimerId"] = ServerId(1000000 + i % 40);
    item["RunTimeTicks"] = Json::Int64(18000000000);
    Json::Value& programme = item["ProgramInfo"];
    programme["Name"] = item["Name"];
    programme["Id"] = programId;
    programme["ChannelId"] = channelId;
    programme["StartDate"] = item["StartDate"];
    programme["EndDate"] = item["EndDate"];
    programme["Overview"] = OVERVIEW;
    programme["Type"] = "Program";
    programme["TimerId"] = item["Id"];
    items.append(item);
  }
  return QueryResult(items);
}

struct Answers
{
  std::string recordings = RecordingsAnswer();
  std::string timers = TimersAnswer();
  std::string seriesTimers = R"({"Items":[],"TotalRecordCount":0,"StartIndex":0})";
};

const Answers& AnswersOnce()
{
  static const Answers answers;
  return answers;
}

bool BareParse(const std::string& answer, unsigned int items)
{
  Json::Value root;
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  return reader->parse(answer.data(), answer.data() + answer.size(), &root, nullptr) &&
         root["Items"].size() == items;
}

bool BareParseBoth(const Answers& answers)
{
  return BareParse(answers.recordings, RECORDINGS) && BareParse(answers.timers, TIMERS);
}

void BM_PollBareParse(benchmark::State& state)
{
  const Answers& answers = AnswersOnce();
  for (auto _ : state)
    if (!BareParseBoth(answers))
      state.SkipWithError("the answers did not parse");
  state.SetBytesProcessed(static_cast<int64_t>(
      state.iterations() * (answers.recordings.size() + answers.timers.size())));
}

// PollChanges over the answers served from memory. Counters:
//   poll_x_bare            the fastest whole poll (reading, parsing and building the records, the
//                          timer state correction and the fingerprints) divided by the fastest
//                          bare parse of both answers, in thread CPU time
//   recordings_heap_x_answer, timers_heap_x_answer
//                          the peak heap of one list's load and its hand-over to Kodi (through a
//                          transfer that keeps nothing: Kodi's copies are Kodi's memory) divided
//                          by the bytes of its answer
void BM_PollChanges(benchmark::State& state)
{
  const Answers& answers = AnswersOnce();
  testhost::KodiHost& host = nivra::bench::PrepareSignedInHost(SERVER);
  host.ServeFromMemory(std::string(SERVER) + "/LiveTv/Recordings", answers.recordings);
  host.ServeFromMemory(std::string(SERVER) + "/LiveTv/Timers", answers.timers);
  host.ServeFromMemory(std::string(SERVER) + "/LiveTv/SeriesTimers", answers.seriesTimers);

  auto settings = std::make_shared<orvane::settings::InstanceSettings>();
  auto client = std::make_shared<orvane::jellyfin::JellyfinClient>(settings);
  auto loader = std::make_shared<orvane::livetv::ChannelLoader>(client, settings);
  loader->SetServerId(nivra::bench::ServerId(0)); // as the connection hands it over
  orvane::jellyfin::SharedClient sharedClient;
  sharedClient.SetClient(client);
  auto playback = std::make_shared<orvane::playback::PlaybackResolver>(
      sharedClient, settings, orvane::utilities::Clock::System());
  orvane::recordings::RecordingManager manager(client, loader, playback, settings);

  double fastestPoll = 1e9;
  for (auto _ : state)
  {
    const ThreadCpuClock::time_point start = ThreadCpuClock::now();
    manager.PollChanges();
    fastestPoll = std::min(fastestPoll, CpuSecondsSince(start));
  }

  // The peak heap of one list's load and hand-over by a fresh manager, per byte of its answer.
  using Manager = orvane::recordings::RecordingManager;
  size_t handedOver = 0;
  const auto heapPerAnswerByte =
      [&](const std::string& answer,
          const std::function<void(Manager&, nivra::bench::DiscardingTransfer&)>& loadAndHandOver)
  {
    nivra::bench::StartPeakHeap();
    {
      Manager fresh(client, loader, playback, settings);
      nivra::bench::DiscardingTransfer kodi;
      loadAndHandOver(fresh, kodi);
      handedOver += kodi.Entries();
    }
    return static_cast<double>(nivra::bench::PeakHeapBytes()) / static_cast<double>(answer.size());
  };
  const double recordingsHeap = heapPerAnswerByte(answers.recordings,
                                                  [](Manager& manager, auto& kodi)
                                                  {
                                                    manager.LoadRecordings();
                                                    auto results = kodi.Recordings();
                                                    manager.GetRecordings(results);
                                                  });
  const double timersHeap = heapPerAnswerByte(answers.timers,
                                              [](Manager& manager, auto& kodi)
                                              {
                                                manager.LoadTimers();
                                                auto results = kodi.Timers();
                                                manager.GetTimers(results);
                                              });
  if (handedOver != RECORDINGS + TIMERS)
  {
    state.SkipWithError("the lists did not reach Kodi whole");
    return;
  }

  double fastestBare = 1e9;
  for (int run = 0; run < 20; ++run)
  {
    const ThreadCpuClock::time_point start = ThreadCpuClock::now();
    BareParseBoth(answers);
    fastestBare = std::min(fastestBare, CpuSecondsSince(start));
  }
  state.counters["poll_x_bare"] = fastestPoll / fastestBare;
  state.counters["recordings_heap_x_answer"] = recordingsHeap;
  state.counters["timers_heap_x_answer"] = timersHeap;
  state.counters["answers_kB"] =
      static_cast<double>(answers.recordings.size() + answers.timers.size()) / 1e3;
}

BENCHMARK(BM_PollBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollChanges)->Unit(benchmark::kMillisecond);

} // namespace
