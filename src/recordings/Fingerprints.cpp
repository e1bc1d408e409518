// SPDX-License-Identifier: GPL-2.0-or-later
#include "recordings/Fingerprints.h"

#include <initializer_list>

namespace orvane::recordings
{

namespace
{

constexpr uint64_t GOLDEN_RATIO = 0x9e3779b97f4a7c15ULL;
constexpr uint64_t FNV_OFFSET_BASIS = 0xcbf29ce484222325ULL;
constexpr uint64_t FNV_PRIME = 0x100000001b3ULL;

uint64_t CombineAll(std::initializer_list<uint64_t> values)
{
  uint64_t seed = 0;
  for (const uint64_t value : values)
    seed = Fingerprints::Combine(seed, value);
  return seed;
}

// Signed values are sign-extended.
uint64_t Word(int64_t value)
{
  return static_cast<uint64_t>(value);
}

} // namespace

uint64_t Fingerprints::Combine(uint64_t seed, uint64_t value)
{
  return seed ^ (value + GOLDEN_RATIO + (seed << 6) + (seed >> 2));
}

uint64_t Fingerprints::HashText(const char* text)
{
  uint64_t hash = FNV_OFFSET_BASIS;
  for (const unsigned char* byte = reinterpret_cast<const unsigned char*>(text); *byte; ++byte)
    hash = (hash ^ *byte) * FNV_PRIME;
  return hash;
}

// The records' texts are read in place: the lists are hashed without copying them.
uint64_t Fingerprints::HashTimer(const kodi::addon::PVRTimer& timer)
{
  const PVR_TIMER& t = *timer.GetCStructure();
  return CombineAll({t.iClientIndex, t.iParentClientIndex, t.iTimerType, Word(t.state),
                     HashText(t.strTitle), HashText(t.strSummary), Word(t.iClientChannelUid),
                     Word(t.startTime), Word(t.endTime), t.iMarginStart, t.iMarginEnd, t.iEpgUid,
                     t.iWeekdays, t.iPreventDuplicateEpisodes});
}

uint64_t Fingerprints::HashRecording(const kodi::addon::PVRRecording& recording)
{
  const PVR_RECORDING& r = *recording.GetCStructure();
  return CombineAll({HashText(r.strRecordingId), HashText(r.strTitle), HashText(r.strEpisodeName),
                     HashText(r.strPlot), HashText(r.strChannelName), HashText(r.strIconPath),
                     HashText(r.strDirectory), HashText(r.strFirstAired),
                     HashText(r.strGenreDescription), r.iFlags, r.iEpgEventId, Word(r.iChannelUid),
                     Word(r.recordingTime), Word(r.iDuration), Word(r.iSeriesNumber),
                     Word(r.iEpisodeNumber), Word(r.iYear), Word(r.iPlayCount),
                     Word(r.iLastPlayedPosition)});
}

uint64_t Fingerprints::OfTimers(const std::vector<kodi::addon::PVRTimer>& timers,
                                const std::vector<kodi::addon::PVRTimer>& seriesTimers)
{
  uint64_t sum = 0;
  for (const kodi::addon::PVRTimer& timer : timers)
    sum += HashTimer(timer);
  for (const kodi::addon::PVRTimer& timer : seriesTimers)
    sum += HashTimer(timer);
  sum = Combine(sum, timers.size());
  return Combine(sum, seriesTimers.size());
}

uint64_t Fingerprints::OfRecordings(const std::vector<kodi::addon::PVRRecording>& recordings)
{
  uint64_t sum = 0;
  for (const kodi::addon::PVRRecording& recording : recordings)
    sum += HashRecording(recording);
  return Combine(sum, recordings.size());
}

} // namespace orvane::recordings
