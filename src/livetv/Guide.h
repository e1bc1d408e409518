// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "livetv/GuideCache.h"
#include "livetv/GuideRequest.h"
#include "livetv/ProgramIdMap.h"
#include "sync/Mutex.h"
#include "utilities/Clock.h"

#include <kodi/addon-instance/pvr/EPG.h>
#include <kodi/addon-instance/pvr/Timers.h>

#include <chrono>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orvane::jellyfin
{
class SharedClient;
} // namespace orvane::jellyfin

namespace orvane::livetv
{

// How the guide is fetched and how much of it is held.
struct GuideLimits
{
  // Programmes one answer is sized for: the batch takes as many channels as the last answers
  // suggest give that many.
  size_t programmesPerBatch = 2000;
  // Channels of the first batch, before any answer tells how many programmes a channel has.
  size_t firstBatchChannels = 10;
  size_t maxBatchChannels = 200;
  // Programmes one answer may hold (its request's limit); more are asked for in smaller batches.
  size_t answerLimit = 4000;
  // Programmes held for Kodi's next calls; no batch is fetched ahead past it.
  size_t cachedProgrammes = 6000;
  // How long a fetched guide may wait for Kodi's call.
  std::chrono::seconds maxAge = std::chrono::minutes(10);
  // Guide entries whose programme ids are remembered, over all channels.
  size_t programIds = 250000;
  // How long one of Kodi's guide calls, and one fetch ahead, may wait for the server in all.
  std::chrono::milliseconds callWait = std::chrono::seconds(30);
};

// Kodi's guide: Kodi asks one channel at a time, with one window for a whole round of calls.
// The guide asks the server for a batch of channels at once, starting with the channel asked
// for and going on in the order of the channel list, keeps the other channels' guides for
// Kodi's next calls, and fetches the next batch in the background while Kodi stores the last
// one. A batch that fails answers each of its channels with an error, so that Kodi keeps the
// guide it has. Thread-safe.
class Guide
{
public:
  Guide(jellyfin::SharedClient& client, std::shared_ptr<const utilities::Clock> clock,
        GuideLimits limits);
  // Waits for a fetch in flight.
  ~Guide();
  Guide(const Guide&) = delete;
  Guide& operator=(const Guide&) = delete;

  // The channels of the last channel load, in their order. Fetches in flight go on: a channel
  // keeps its uid across loads, and what comes for channels no longer listed is dropped.
  void SetChannels(std::vector<GuideChannel> channels);
  // One channel's guide for Kodi's window.
  PVR_ERROR Load(int channelUid, time_t start, time_t end,
                 kodi::addon::PVREPGTagsResultSet& results);
  // The server programme id behind a guide entry of the channel, or "" when not known. For
  // PVR_TIMER_ANY_CHANNEL, an entry of any channel that alone has that uid.
  std::string ProgramId(int channelUid, unsigned int broadcastUid) const
  {
    return channelUid == PVR_TIMER_ANY_CHANNEL ? programIds.FindInAnyChannel(broadcastUid)
                                               : programIds.Find(channelUid, broadcastUid);
  }

private:
  struct Batch
  {
    GuideWindow window;
    std::vector<GuideChannel> channels;
  };

  // The next batch, from the channel at position on: channels neither fetched, nor in flight,
  // nor handed to Kodi in this round. Marks them in flight.
  Batch PlanBatch(size_t position, const GuideWindow& window) REQUIRES(mutex);
  // Requests the batch and stores what came, or its failure.
  // Fetches the batch's guides, ending by the deadline.
  void Fetch(const Batch& batch, std::chrono::steady_clock::time_point deadline) EXCLUDES(mutex);
  // Starts fetching the next batch when few guides wait and there is room.
  void PrefetchIfDue(const GuideWindow& window) REQUIRES(mutex);
  size_t BatchChannels() const REQUIRES(mutex);

  jellyfin::SharedClient& client;
  const std::shared_ptr<const utilities::Clock> clock;
  const GuideLimits limits;
  ProgramIdMap programIds;

  mutable sync::Mutex mutex;
  sync::CondVar fetched;
  std::vector<GuideChannel> channels GUARDED_BY(mutex);
  // channel uid -> index in channels
  std::unordered_map<int, size_t> positions GUARDED_BY(mutex);
  GuideCache cache GUARDED_BY(mutex);
  std::unordered_set<int> inFlight GUARDED_BY(mutex);
  std::unordered_set<int> served GUARDED_BY(mutex); // handed to Kodi in this round
  GuideWindow round GUARDED_BY(mutex);
  size_t nextPosition GUARDED_BY(mutex) = 0;
  // Of the last answer; negative before the first.
  double programmesPerChannel GUARDED_BY(mutex) = -1;
  bool prefetching GUARDED_BY(mutex) = false;
  std::thread prefetcher GUARDED_BY(mutex);
};

} // namespace orvane::livetv
