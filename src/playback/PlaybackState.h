// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace orvane::playback
{

// What the add-on's last resolution started playing.
struct PlaybackState
{
  std::string itemId;
  std::string mediaSourceId;
  std::string playSessionId;
  std::string liveStreamId;  // a stream the server opened for this playback
  std::string playMethod;    // "DirectPlay" or "Transcode"
  bool inProgress = false;   // a recording still being written
  int32_t maxBitrate = 0;    // bit/s limit of the playback
  int32_t sourceBitrate = 0; // "Bitrate" of the chosen media source

  // The server was told that this playback started, and not yet that it stopped.
  bool reported = false;
  // liveStreamId is open on the server and still the add-on's to close.
  bool liveStreamOpen = false;
  // Where the player is: for a live stream, how long it has played; for a recording, only what
  // Kodi told when it stopped (Kodi alone knows where a recording was resumed or sought to).
  std::optional<int64_t> positionTicks;
  // On the monotonic clock, which tells how long it played whatever the wall clock does.
  std::chrono::steady_clock::time_point startedAt; // when the start was reported
  std::chrono::steady_clock::time_point lastReport;
  // A recording Kodi plays by URL tells nothing of itself while it plays: it counts as playing
  // until this long after its start. Zero for a live playback.
  std::chrono::steady_clock::duration playableFor{};
};

} // namespace orvane::playback
