// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "channels/PlaylistText.h"
#include "utilities/Clock.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace orvane::channels
{

// Reads a whole playlist: an http(s) URL as one bounded exchange that a stop abandons at once,
// another location with a scheme ("://") through Kodi's file system, so Kodi's special paths
// work, anything else as a local file. The read is bounded in size and time, and a stop ends it,
// so that neither a location that streams without end nor a server that drips its answer can
// hold the channel-load thread, which the instance joins when it is destroyed.
class PlaylistReader
{
public:
  // 64 MiB: a playlist of 50,000 entries with logos, groups and catch-up templates takes about
  // 30 MB, and the parsed records take about as much again.
  static constexpr size_t MAX_BYTES = 64 * 1024 * 1024;
  // Long enough for the largest playlist over a slow line (64 MiB at about 1 MB/s).
  static constexpr std::chrono::seconds DEADLINE{90};

  struct Limits
  {
    size_t maxBytes = MAX_BYTES;
    std::chrono::steady_clock::duration deadline = DEADLINE;
    // Ends the read at once when raised. May be null.
    const utilities::StopSignal* stop = nullptr;
  };

  enum class Outcome
  {
    READ,
    NOT_OPENED,
    TOO_LARGE,
    TIMED_OUT,
    STOPPED,
  };

  // The text is the whole playlist when the outcome is READ, and empty otherwise. The deadline
  // and the stop get their turn between chunks, and a local named pipe or device is waited on
  // for no longer than either allows, a pipe without a writer included.
  static Outcome Read(const std::string& location, PlaylistText& text, const Limits& limits);
};

} // namespace orvane::channels
