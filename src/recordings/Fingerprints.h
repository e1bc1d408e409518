// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "recordings/ListEntries.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace orvane::recordings
{

// Fingerprints of the timer and recording lists, so that a poll can tell Kodi whether a list
// changed. Every field Kodi shows counts; the order of a list does not. Pure functions.
class Fingerprints
{
public:
  static uint64_t Combine(uint64_t seed, uint64_t value);
  // 64-bit FNV-1a over the text's bytes.
  static uint64_t HashText(std::string_view text);
  static uint64_t HashTimer(const TimerEntry& timer);
  static uint64_t HashRecording(const RecordingEntry& recording);
  static uint64_t OfTimers(const std::vector<TimerEntry>& timers,
                           const std::vector<TimerEntry>& seriesTimers);
  static uint64_t OfRecordings(const std::vector<RecordingEntry>& recordings);
};

} // namespace orvane::recordings
