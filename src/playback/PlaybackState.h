// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace orvane::jellyfin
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
};

} // namespace orvane::jellyfin
