// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace orvane::jellyfin
{

// What the add-on's player service last saw Kodi's player do with a playback: it writes
// "player.json" in the add-on's user folder, naming the play session of the session file that
// was current while Kodi played.
struct PlayerReport
{
  enum class State
  {
    Unknown, // no report, or one this add-on cannot read
    Playing,
    Paused,
    Stopped,
  };

  std::string playSessionId;
  State state = State::Unknown;
  int64_t positionTicks = 0;

  // The report in the user folder; State::Unknown when there is none to read.
  static PlayerReport Read(const std::string& userPath);
};

} // namespace orvane::jellyfin
