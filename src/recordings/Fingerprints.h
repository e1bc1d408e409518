// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <kodi/addon-instance/pvr/Recordings.h>
#include <kodi/addon-instance/pvr/Timers.h>

#include <cstdint>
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
  static uint64_t HashText(const char* text);
  static uint64_t HashTimer(const kodi::addon::PVRTimer& timer);
  static uint64_t HashRecording(const kodi::addon::PVRRecording& recording);
  static uint64_t OfTimers(const std::vector<kodi::addon::PVRTimer>& timers,
                           const std::vector<kodi::addon::PVRTimer>& seriesTimers);
  static uint64_t OfRecordings(const std::vector<kodi::addon::PVRRecording>& recordings);
};

} // namespace orvane::recordings
