// SPDX-License-Identifier: GPL-2.0-or-later
#include "recordings/Fingerprints.h"

#include <initializer_list>

namespace orvane::recordings
{

namespace
{

// Reduces timer and recording lists to one 64-bit number each, to be compared with an earlier one.
// HashText and Word turn fields into 64-bit words, CombineAll chains the words of an entry in
// order, and OfTimers and OfRecordings add up the entries' hashes and mix in the list sizes. Equal
// numbers make equal lists very likely, not certain.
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
  // -1 becomes 0xffffffffffffffff. The cast is needed because a braced list of uint64_t rejects
  // signed variables as narrowing.
  return static_cast<uint64_t>(value);
}

} // namespace

uint64_t Fingerprints::Combine(uint64_t seed, uint64_t value)
{
  // Not symmetric, so two fields that swap values change the result. The added constant makes a
  // zero count too: Combine(0, 0) is GOLDEN_RATIO, not 0.
  return seed ^ (value + GOLDEN_RATIO + (seed << 6) + (seed >> 2));
}

uint64_t Fingerprints::HashText(std::string_view text)
{
  uint64_t hash = FNV_OFFSET_BASIS;
  // The cast keeps bytes from 0x80 from being sign-extended where char is signed. Empty text
  // leaves the offset basis.
  for (const char byte : text)
    hash = (hash ^ static_cast<unsigned char>(byte)) * FNV_PRIME;
  return hash;
}

// A field added to TimerEntry must be listed here too, or its changes go unnoticed.
uint64_t Fingerprints::HashTimer(const TimerEntry& t)
{
  return CombineAll({t.clientIndex, t.parentClientIndex, t.timerType, Word(t.state),
                     HashText(t.title), HashText(t.summary), Word(t.channelUid), Word(t.start),
                     Word(t.end), t.marginStart, t.marginEnd, t.epgUid, t.weekdays,
                     t.preventDuplicateEpisodes});
}

uint64_t Fingerprints::HashRecording(const RecordingEntry& r)
{
  return CombineAll({HashText(r.id), HashText(r.title), HashText(r.episodeName), HashText(r.plot),
                     HashText(r.channelName), HashText(r.iconPath), HashText(r.directory),
                     HashText(r.firstAired), HashText(r.genre), r.flags, r.epgEventId,
                     Word(r.channelUid), Word(r.recordingTime), Word(r.duration),
                     Word(r.seriesNumber), Word(r.episodeNumber), Word(r.year), Word(r.playCount),
                     Word(r.lastPlayedPosition)});
}

uint64_t Fingerprints::OfTimers(const std::vector<TimerEntry>& timers,
                                const std::vector<TimerEntry>& seriesTimers)
{
  // A sum does not depend on order, and it wraps harmlessly. Unlike with XOR, two equal entries do
  // not cancel out.
  uint64_t sum = 0;
  for (const TimerEntry& timer : timers)
    sum += HashTimer(timer);
  for (const TimerEntry& timer : seriesTimers)
    sum += HashTimer(timer);
  // Both lists share the sum, so a timer moved from one to the other shows only in the sizes: 2
  // and 1 mix differently from 1 and 2.
  sum = Combine(sum, timers.size());
  return Combine(sum, seriesTimers.size());
}

uint64_t Fingerprints::OfRecordings(const std::vector<RecordingEntry>& recordings)
{
  uint64_t sum = 0;
  for (const RecordingEntry& recording : recordings)
    sum += HashRecording(recording);
  return Combine(sum, recordings.size());
}

} // namespace orvane::recordings
