// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "utilities/Clock.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace orvane::playback
{

// While Kodi's player plays one of this add-on's channels, Kodi asks for that channel's signal
// status about every second (unless "signal quality" is off in Kodi's playback settings), and
// never once the player stopped: each call is a beat of the player's heartbeat. Kodi asks on its
// own thread, which must not wait behind a playback resolution, so a beat takes no lock. Only
// beats for the channel followed count; Kodi asks for none while a recording plays. Beats are
// timed on the monotonic clock: a wall clock set forward or back is no silence and no beat.
class PlayerHeartbeat
{
public:
  explicit PlayerHeartbeat(std::shared_ptr<const utilities::Clock> clock);

  // From now on, beats for this channel uid count; 0 follows none. Forgets the last beat.
  void Follow(int channelUid);
  // How long the player has been beating, from its first beat since Follow to this one; nullopt
  // when the beat does not count (another channel's).
  std::optional<std::chrono::steady_clock::duration> Beat(int channelUid);
  // The last beat for the channel followed; nullopt when none came since Follow.
  std::optional<std::chrono::steady_clock::time_point> Last() const;

  // The thread of Kodi's that beats also asks for the drive space, and cannot beat while that
  // waits for the server: a wait holds the heartbeat for its length.
  class Hold
  {
  public:
    explicit Hold(PlayerHeartbeat& heartbeat);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

  private:
    PlayerHeartbeat& heartbeat;
  };
  // Whether the heartbeat went silent for the duration: no beat and no hold within it.
  bool SilentFor(std::chrono::steady_clock::duration duration) const;

private:
  const std::shared_ptr<const utilities::Clock> clock;
  std::atomic<int> followed{0};
  std::atomic<std::chrono::steady_clock::rep> firstBeat{0}; // 0: none
  std::atomic<std::chrono::steady_clock::rep> lastBeat{0};  // 0: none
  std::atomic<int> holds{0};
  std::atomic<std::chrono::steady_clock::rep> lastHoldEnd{0};
};

} // namespace orvane::playback
