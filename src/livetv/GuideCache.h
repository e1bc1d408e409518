// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "livetv/GuideEntry.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <unordered_map>
#include <vector>

namespace orvane::livetv
{

// The time window of one round of Kodi's guide requests: Kodi asks every channel for the same
// one, and the next round for a later one.
struct GuideWindow
{
  time_t start = 0;
  time_t end = 0;
  bool operator==(const GuideWindow& other) const
  {
    return start == other.start && end == other.end;
  }
  bool operator!=(const GuideWindow& other) const { return !(*this == other); }
};

// Channel guides fetched ahead of Kodi's calls, for one window. Each is handed out once: Kodi's
// next call for the channel asks the server again, and so sees what changed there. A guide of
// another window, or one older than the maximum age, is never handed out. Not thread-safe: its
// owner locks.
class GuideCache
{
public:
  using TimePoint = std::chrono::system_clock::time_point;
  enum class Outcome
  {
    MISSING, // not fetched (or expired): ask the server
    READY,   // the channel's guide
    FAILED,  // its batch failed: Kodi keeps the guide it has
  };

  GuideCache(size_t programmeLimit, std::chrono::seconds maxAge)
      : programmeLimit(programmeLimit), maxAge(maxAge)
  {
  }

  // Guides of another window are dropped first.
  void Store(const GuideWindow& window, int channelUid, std::vector<GuideEntry> entries,
             TimePoint now);
  void StoreFailure(const GuideWindow& window, int channelUid, TimePoint now);
  // Takes the channel's guide out of the cache.
  Outcome Take(const GuideWindow& window, int channelUid, TimePoint now,
               std::vector<GuideEntry>& entries);
  // Drops the oldest guides until programmes more fit within the limit (or none is left).
  void MakeRoom(size_t programmes);
  // Whether programmes more fit without dropping any guide.
  bool HasRoomFor(size_t programmes) const { return programmeCount + programmes <= programmeLimit; }
  bool Holds(int channelUid) const { return slots.count(channelUid) != 0; }
  // Guides waiting for Kodi's call.
  size_t ChannelCount() const { return slots.size(); }
  size_t ProgrammeCount() const { return programmeCount; }
  void Clear();

private:
  struct Slot
  {
    bool failed = false;
    std::vector<GuideEntry> entries;
    TimePoint fetched;
    uint64_t serial = 0; // the order of storing
  };
  struct Stored
  {
    int channelUid;
    uint64_t serial;
  };

  void Put(const GuideWindow& window, int channelUid, Slot slot);
  // Removes the channel's slot, if any, and gives it back.
  Slot Remove(int channelUid);
  // Drops the fronts of fetchOrder whose slot was taken or stored again since.
  void DropStaleOrder();

  GuideWindow window;
  std::unordered_map<int, Slot> slots;
  std::deque<Stored> fetchOrder; // oldest first
  uint64_t nextSerial = 0;
  size_t programmeCount = 0;
  const size_t programmeLimit;
  const std::chrono::seconds maxAge;
};

} // namespace orvane::livetv
