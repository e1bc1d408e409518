// SPDX-License-Identifier: GPL-2.0-or-later
#include "playback/PlayerHeartbeat.h"

#include <algorithm>
#include <utility>

namespace orvane::playback
{

// Keeps beat and hold times in atomics, so Kodi's thread never takes a lock here. Follow picks the
// channel and clears its beats, Beat stamps them, and SilentFor measures from the later of last
// beat and last hold end.
PlayerHeartbeat::PlayerHeartbeat(std::shared_ptr<const utilities::Clock> clock)
    : clock(std::move(clock))
{
}

void PlayerHeartbeat::Follow(int channelUid)
{
  // Switched before the clearing, so a later beat of the previous channel is rejected instead of
  // refilling the cleared times.
  followed.store(channelUid);
  firstBeat.store(0);
  lastBeat.store(0);
}

std::optional<std::chrono::steady_clock::duration> PlayerHeartbeat::Beat(int channelUid)
{
  // A beat racing a Follow may still land afterwards; the resolver ignores beats older than
  // the playback it follows.
  if (channelUid == 0 || channelUid != followed.load())
    return std::nullopt;
  const auto now = clock->Steady().time_since_epoch().count();
  lastBeat.store(now);
  std::chrono::steady_clock::rep first = 0;
  // Only the first beat swaps, leaving first at 0; later ones load the stored time. Beats at 100
  // and 105 return 0 and 5.
  firstBeat.compare_exchange_strong(first, now);
  return std::chrono::steady_clock::duration(now - (first == 0 ? now : first));
}

bool PlayerHeartbeat::SilentFor(std::chrono::steady_clock::duration duration) const
{
  if (holds.load() > 0)
    return false;
  const auto since = std::max(lastBeat.load(), lastHoldEnd.load());
  return clock->Steady().time_since_epoch().count() - since >= duration.count();
}

PlayerHeartbeat::Hold::Hold(PlayerHeartbeat& heartbeat) : heartbeat(heartbeat)
{
  ++heartbeat.holds;
}

PlayerHeartbeat::Hold::~Hold()
{
  // Stored before the count drops; otherwise SilentFor could see no hold and a stale end time.
  heartbeat.lastHoldEnd.store(heartbeat.clock->Steady().time_since_epoch().count());
  --heartbeat.holds;
}

std::optional<std::chrono::steady_clock::time_point> PlayerHeartbeat::Last() const
{
  const auto beat = lastBeat.load();
  if (beat == 0)
    return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(beat));
}

} // namespace orvane::playback
