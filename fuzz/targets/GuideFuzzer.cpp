// SPDX-License-Identifier: GPL-2.0-or-later
// The server's programmes of one channel, as Kodi's guide asks for them.
#include "FuzzHost.h"
#include "jellyfin/JellyfinClient.h"
#include "livetv/ChannelLoader.h"

using namespace nivra::fuzz;
using orvane::livetv::ChannelLoader;

namespace
{
constexpr time_t WINDOW_START = 1740787200; // 2025-03-01 00:00 UTC
constexpr time_t WINDOW_END = WINDOW_START + 14 * 86400;

struct LoadedChannels
{
  std::shared_ptr<ChannelLoader> loader;
  int channelUid = 0;
};

LoadedChannels LoadChannels()
{
  AnswerWithSeed("/LiveTv/Channels", "channels.json");
  auto settings = ReadSettings();
  LoadedChannels loaded;
  loaded.loader = std::make_shared<ChannelLoader>(
      std::make_shared<orvane::jellyfin::JellyfinClient>(settings), settings);
  Require(LoadServerChannels(*loaded.loader, settings), "the seed channels load");
  loaded.channelUid = loaded.loader->GetChannelUid("1e6c5b4a3f2d41e09c8b7a6f5e4d3c2b");
  Require(loaded.channelUid != 0, "the seed's first channel has a uid");
  return loaded;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // A loader of its own for every input: a loader kept across inputs would serve the guide it
  // fetched for the last one.
  const LoadedChannels loaded = LoadChannels();
  AnswerEverything(data, size);

  testhost::PvrInstance& pvr = EmptiedPvr();
  kodi::addon::PVREPGTagsResultSet results(pvr.Pvr(), pvr.Handle());
  if (loaded.loader->LoadEpg(loaded.channelUid, WINDOW_START, WINDOW_END, results) ==
      PVR_ERROR_NO_ERROR)
    for (const testhost::EpgEntry& entry : pvr.Record().epg)
      Require(!loaded.loader->GetJellyfinProgramId(loaded.channelUid, entry.tag.iUniqueBroadcastId)
                   .empty(),
              "a guide entry handed to Kodi can be recorded");
  return 0;
}
