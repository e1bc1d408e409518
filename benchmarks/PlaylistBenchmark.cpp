// SPDX-License-Identifier: GPL-2.0-or-later
// The reference playlist parser against the floor of any line-based parser: finding the line
// ends of the same bytes with memchr; and its work on groups, which grows with their number alone.
#include "channels/M3UParser.h"
#include "settings/InstanceSettings.h"
#include "support/BenchmarkHost.h"
#include "support/HeapUsage.h"
#include "support/PeakHeap.h"
#include "support/ReferencePlaylist.h"
#include "support/ThreadCpuClock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

using nivra::bench::CpuSecondsSince;
using Clock = nivra::bench::ThreadCpuClock;

struct Playlist
{
  explicit Playlist(int entries)
      : text(nivra::bench::GenerateReferencePlaylist(entries)), file(text)
  {
  }
  const std::string text;
  const nivra::bench::PlaylistFile file;
};

// Each size is generated once per run and shared by the benchmarks of that size.
const Playlist& PlaylistOf(int entries)
{
  static std::map<int, std::unique_ptr<Playlist>> playlists;
  std::unique_ptr<Playlist>& playlist = playlists[entries];
  if (!playlist)
    playlist = std::make_unique<Playlist>(entries);
  return *playlist;
}

// The fastest of several line scans, for the parse benchmark's ratio.
double FastestLineScanSeconds(const std::string& text)
{
  double fastest = 1e9;
  for (int run = 0; run < 20; ++run)
  {
    const Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(nivra::bench::CountLines(text));
    fastest = std::min(fastest, CpuSecondsSince(start));
  }
  return fastest;
}

// The fastest of several parses that then ask for every entry by name.
double FastestParseReadingAll(std::shared_ptr<orvane::settings::InstanceSettings>& settings,
                              int64_t entries)
{
  std::vector<std::string> names;
  for (int i = 0; i < entries; ++i)
    names.push_back(nivra::bench::ReferencePlaylistName(i));
  double fastest = 1e9;
  for (int run = 0; run < 10; ++run)
  {
    orvane::channels::M3UParser parser(settings);
    const Clock::time_point start = Clock::now();
    parser.Parse();
    for (const std::string& name : names)
      benchmark::DoNotOptimize(parser.GetChannelInfo(name));
    fastest = std::min(fastest, CpuSecondsSince(start));
  }
  return fastest;
}

void BM_PlaylistLineScan(benchmark::State& state)
{
  const Playlist& playlist = PlaylistOf(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(nivra::bench::CountLines(playlist.text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * playlist.text.size()));
}

// Parse() end to end as a channel load runs it: reading the local file (from the page cache)
// and indexing the entries. Counters:
//   time_x_line_scan      fastest parse / fastest line scan of the same bytes, in thread CPU time
//   all_read_x_line_scan  the same with every entry asked for afterwards, as when each entry is
//                         one of the server's channels
//   memory_x_playlist     heap kept by the parsed records / playlist size
void BM_PlaylistParse(benchmark::State& state)
{
  const Playlist& playlist = PlaylistOf(static_cast<int>(state.range(0)));
  testhost::KodiHost& host = nivra::bench::PrepareHost();
  host.SetInt("referencePlaylistPathType", 0);
  host.SetString("referencePlaylistPath", playlist.file.Path());
  auto settings = std::make_shared<orvane::settings::InstanceSettings>();

  double fastestParse = 1e9;
  for (auto _ : state)
  {
    orvane::channels::M3UParser parser(settings);
    const Clock::time_point start = Clock::now();
    if (!parser.Parse())
      state.SkipWithError("the playlist did not parse");
    fastestParse = std::min(fastestParse, CpuSecondsSince(start));
    state.PauseTiming(); // the records are freed after a load, not while parsing
    parser = orvane::channels::M3UParser(settings);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * playlist.text.size()));

  const size_t heapBefore = nivra::bench::HeapBytesInUse();
  nivra::bench::StartPeakHeap();
  auto parser = std::make_unique<orvane::channels::M3UParser>(settings);
  parser->Parse();
  const size_t peak = nivra::bench::PeakHeapBytes();
  const size_t kept = nivra::bench::HeapBytesInUse() - heapBefore;
  state.counters["memory_x_playlist"] =
      static_cast<double>(kept) / static_cast<double>(playlist.text.size());
  state.counters["peak_x_playlist"] =
      static_cast<double>(peak) / static_cast<double>(playlist.text.size());
  const double lineScan = FastestLineScanSeconds(playlist.text);
  state.counters["time_x_line_scan"] = fastestParse / lineScan;
  state.counters["all_read_x_line_scan"] =
      FastestParseReadingAll(settings, state.range(0)) / lineScan;
  state.counters["playlist_MB"] = static_cast<double>(playlist.text.size()) / 1e6;
}

// A playlist of the group shapes that cost most: groups entries each in a group of its own, and
// one entry in every one of them. Short names and no URL lines, so that a million groups fit the
// size cap.
std::string GroupsPlaylist(int groups)
{
  std::string text = "#EXTM3U\n";
  std::string all;
  for (int i = 0; i < groups; ++i)
  {
    const std::string number = std::to_string(i);
    text += "#EXTINF:-1 group-title=\"g" + number + "\",c" + number + "\n";
    all += (i > 0 ? ";g" : "g") + number;
  }
  return text + "#EXTINF:-1 group-title=\"" + all + "\",all\n";
}

// Parse() of GroupsPlaylist: every group found, kept once and put in the list of the entries
// it is in. Counters:
//   time_x_tenth  fastest parse / fastest parse of the playlist of a tenth of the groups (the
//                 benchmark run before this one), in thread CPU time: 10 where the work is linear
//   groups        distinct groups the parse found
void BM_PlaylistGroups(benchmark::State& state)
{
  static std::map<int64_t, double> fastestByGroups;
  const int groups = static_cast<int>(state.range(0));
  const nivra::bench::PlaylistFile file(GroupsPlaylist(groups));
  testhost::KodiHost& host = nivra::bench::PrepareHost();
  host.SetInt("referencePlaylistPathType", 0);
  host.SetString("referencePlaylistPath", file.Path());
  auto settings = std::make_shared<orvane::settings::InstanceSettings>();

  double fastest = 1e9;
  size_t found = 0;
  for (auto _ : state)
  {
    orvane::channels::M3UParser parser(settings);
    const Clock::time_point start = Clock::now();
    if (!parser.Parse())
    {
      state.SkipWithError("the playlist did not parse");
      break;
    }
    fastest = std::min(fastest, CpuSecondsSince(start));
    found = parser.GetGroups().size();
    state.PauseTiming();
    // Every parse starts from a heap given back to the system, as a channel load hours after the
    // last one does, whatever the size: the memory that a parse touches first costs at any size.
    parser = orvane::channels::M3UParser(settings);
    malloc_trim(0);
    state.ResumeTiming();
  }
  fastestByGroups[groups] = fastest;
  if (const auto tenth = fastestByGroups.find(groups / 10); tenth != fastestByGroups.end())
    state.counters["time_x_tenth"] = fastest / tenth->second;
  state.counters["groups"] = static_cast<double>(found);
}

BENCHMARK(BM_PlaylistLineScan)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaylistParse)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
// From 100,000 groups on, the parser's tables are beyond the processor's caches at both sizes of
// a ratio, so that it shows the work and not where the tables fit; 10,000 fit.
BENCHMARK(BM_PlaylistGroups)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(4) // the fastest of as many parses at either size
    ->Unit(benchmark::kMillisecond);

} // namespace
