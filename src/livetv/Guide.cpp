// SPDX-License-Identifier: GPL-2.0-or-later
// Kodi's guide in batches: one server request for many channels, kept for Kodi's next calls.
#include "livetv/Guide.h"

#include "jellyfin/SharedClient.h"
#include "utilities/Logger.h"

#include <algorithm>

namespace orvane::livetv
{

using utilities::Logger;

// Answers Load from the cache where it can, and otherwise plans a batch under the mutex and
// fetches it with the mutex released. The background thread runs the same Fetch on a batch planned
// by PrefetchIfDue, so both paths meet in the cache. PlanBatch marks channels in flight and Fetch
// unmarks them, so a planned batch has to be fetched, or later calls for its channels would wait
// in vain. The current window, held in round, decides whether an arriving batch is still wanted.
Guide::Guide(jellyfin::SharedClient& sharedClient,
             std::shared_ptr<const utilities::Clock> instanceClock, GuideLimits guideLimits)
    : client(sharedClient), clock(std::move(instanceClock)), limits(guideLimits),
      programIds(guideLimits.programIds), cache(guideLimits.cachedProgrammes, guideLimits.maxAge)
{
}

Guide::~Guide()
{
  // The thread is moved out under the lock but joined without it, because the worker needs the
  // mutex to store its batch and to finish.
  std::thread worker;
  {
    sync::MutexLock lock(mutex);
    worker = std::move(prefetcher);
  }
  if (worker.joinable())
    worker.join();
}

void Guide::SetChannels(std::vector<GuideChannel> newChannels)
{
  sync::MutexLock lock(mutex);
  channels = std::move(newChannels);
  positions.clear();
  // If a uid occurs twice, emplace keeps the index of its first channel.
  for (size_t i = 0; i < channels.size(); ++i)
    positions.emplace(channels[i].uid, i);
  nextPosition = 0;
}

PVR_ERROR Guide::Load(int channelUid, time_t start, time_t end,
                      kodi::addon::PVREPGTagsResultSet& results)
{
  const GuideWindow window{start, end};
  // One deadline covers both the wait for a fetch in flight and this call's own request, so the
  // two share callWait rather than each getting it in full.
  const auto deadline = std::chrono::steady_clock::now() + limits.callWait;
  std::vector<GuideEntry> entries;
  GuideCache::Outcome outcome = GuideCache::Outcome::MISSING;
  {
    sync::RelockableMutexLock lock(mutex);
    const auto position = positions.find(channelUid);
    if (position == positions.end())
    {
      Logger::Log(utilities::LEVEL_ERROR, "%s - No Jellyfin ID for channel UID %d", "LoadEpg",
                  channelUid);
      return PVR_ERROR_INVALID_PARAMETERS;
    }
    if (!client.Get())
      return PVR_ERROR_SERVER_ERROR;
    // A new window, or a channel asked for again, starts a new round.
    if (window != round)
    {
      // Marks in inFlight stay, since those fetches are still running. Their Fetch clears the
      // marks and drops the guides of the old window.
      round = window;
      cache.Clear();
      served.clear();
    }
    else if (served.count(channelUid) != 0)
    {
      // The window is the same, so guides still waiting in the cache remain usable in the new
      // round.
      served.clear();
    }
    // A fetch ahead that has this channel ends by its own deadline, this call waits until its
    // own at most.
    if (!fetched.WaitUntil(mutex, deadline,
                           [&]() REQUIRES(mutex) { return inFlight.count(channelUid) == 0; }))
    {
      Logger::Log(utilities::LEVEL_WARNING, "%s - The guide of channel %d did not come in time",
                  "LoadEpg", channelUid);
      return PVR_ERROR_SERVER_ERROR;
    }
    outcome = cache.Take(window, channelUid, clock->Now(), entries);
    // A stored failure is not retried here. Take has removed it, so a later call for the channel
    // can ask the server again.
    if (outcome == GuideCache::Outcome::MISSING)
    {
      const Batch batch = PlanBatch(position->second, window);
      lock.Unlock();
      Fetch(batch, deadline);
      lock.Lock();
      outcome = cache.Take(window, channelUid, clock->Now(), entries);
    }
    // Set after a failure too, which keeps the prefetch from fetching this channel again within
    // the round.
    served.insert(channelUid);
    PrefetchIfDue(window);
  }
  // Kodi keeps the guide it has for a channel whose guide could not be had.
  if (outcome != GuideCache::Outcome::READY)
    return PVR_ERROR_SERVER_ERROR;

  programIds.Replace(channelUid, entries);
  for (const GuideEntry& entry : entries)
    results.Add(ToEpgTag(entry, channelUid));
  Logger::Log(utilities::LEVEL_DEBUG, "%s - Loaded %zu EPG entries for channel %d", "LoadEpg",
              entries.size(), channelUid);
  return PVR_ERROR_NO_ERROR;
}

Guide::Batch Guide::PlanBatch(size_t position, const GuideWindow& window)
{
  Batch batch;
  batch.window = window;
  const size_t wanted = BatchChannels();
  // Goes round the list once at most, and skipped channels do not count towards the batch. With 5
  // channels, position 3 and 3 wanted, it takes indexes 3, 4 and 0 and leaves nextPosition at 1.
  for (size_t step = 0; step < channels.size() && batch.channels.size() < wanted; ++step)
  {
    const size_t index = (position + step) % channels.size();
    const GuideChannel& channel = channels[index];
    if (served.count(channel.uid) != 0 || inFlight.count(channel.uid) != 0 ||
        cache.Holds(channel.uid))
      continue;
    batch.channels.push_back(channel);
    inFlight.insert(channel.uid);
    nextPosition = (index + 1) % channels.size();
  }
  return batch;
}

void Guide::Fetch(const Batch& batch, std::chrono::steady_clock::time_point deadline)
{
  ChannelGuides guides;
  const std::shared_ptr<jellyfin::JellyfinClient> current = client.Get();
  const bool ok = current && RequestGuides(*current, batch.channels, batch.window,
                                           limits.answerLimit, deadline, guides);
  size_t programmes = 0;
  for (const auto& guide : guides)
    programmes += guide.second.size();

  sync::MutexLock lock(mutex);
  // Done for failed and outdated batches as well, or Load would wait for these channels until its
  // deadline.
  for (const GuideChannel& channel : batch.channels)
    inFlight.erase(channel.uid);
  if (batch.window == round)
  {
    const auto now = clock->Now();
    if (ok)
    {
      Logger::Log(utilities::LEVEL_DEBUG, "%s - Fetched the guide of %zu channels: %zu programmes",
                  "LoadEpg", batch.channels.size(), programmes);
      programmesPerChannel =
          static_cast<double>(programmes) / static_cast<double>(batch.channels.size());
      // Room is made before the first Store, so that the batch does not push out its own guides.
      cache.MakeRoom(programmes);
    }
    for (const GuideChannel& channel : batch.channels)
    {
      if (positions.count(channel.uid) == 0)
        continue; // gone with a channel load since
      // A channel without programmes in the answer gets an empty guide from operator[], which Load
      // reports as success and not as missing.
      if (ok)
        cache.Store(batch.window, channel.uid, std::move(guides[channel.uid]), now);
      else
        cache.StoreFailure(batch.window, channel.uid, now);
    }
  }
  // Waiting calls may each want a different channel, so all wake and check their own.
  fetched.NotifyAll();
}

void Guide::PrefetchIfDue(const GuideWindow& window)
{
  const size_t batchChannels = BatchChannels();
  // Half a batch still waiting covers the time the next one takes.
  if (prefetching || cache.ChannelCount() * 2 > batchChannels)
    return;
  // Until an answer told how many programmes a channel has, a batch is expected to hold what
  // batches are sized for.
  const size_t expected =
      programmesPerChannel < 0
          ? limits.programmesPerBatch
          : static_cast<size_t>(programmesPerChannel * static_cast<double>(batchChannels));
  // At 150 programmes a channel and 13 channels, 1950 are expected. With a limit of 6000, that
  // fits beside 4000 held programmes but not beside 4100.
  if (!cache.HasRoomFor(expected))
    return;
  Batch batch = PlanBatch(nextPosition, window);
  if (batch.channels.empty())
    return;
  // Set under the mutex before the thread starts, so no second prefetch can start until the worker
  // clears it.
  prefetching = true;
  // The last prefetch has finished: it cleared the flag before it ended.
  if (prefetcher.joinable())
    prefetcher.join();
  prefetcher = std::thread(
      [this, next = std::move(batch)]
      {
        Fetch(next, std::chrono::steady_clock::now() + limits.callWait);
        sync::MutexLock lock(mutex);
        prefetching = false;
      });
}

size_t Guide::BatchChannels() const
{
  if (programmesPerChannel < 0)
    return std::clamp<size_t>(limits.firstBatchChannels, 1, limits.maxBatchChannels);
  // With 2000 programmes per batch, 150 a channel give 13 channels. An average below 1 counts as
  // 1, which avoids dividing by zero, and one above 2000 still gives a batch of one channel.
  const double fitting =
      static_cast<double>(limits.programmesPerBatch) / std::max(programmesPerChannel, 1.0);
  return std::clamp<size_t>(static_cast<size_t>(fitting), 1, limits.maxBatchChannels);
}

} // namespace orvane::livetv
