// SPDX-License-Identifier: GPL-2.0-or-later
#include "livetv/GuideCache.h"

namespace orvane::livetv
{

// Keeps one slot per channel, and beside the slots a queue of channel and serial pairs that tells
// which guide is oldest. Put and Take both go through Remove, which keeps programmeCount equal to
// the entries held. Queue entries are not searched for when a slot goes. They turn stale and are
// dropped once they reach the front.
void GuideCache::Store(const GuideWindow& guideWindow, int channelUid,
                       std::vector<GuideEntry> entries, TimePoint now)
{
  Slot slot;
  slot.entries = std::move(entries);
  slot.fetched = now;
  Put(guideWindow, channelUid, std::move(slot));
}

void GuideCache::StoreFailure(const GuideWindow& guideWindow, int channelUid, TimePoint now)
{
  Slot slot;
  slot.failed = true;
  slot.fetched = now;
  Put(guideWindow, channelUid, std::move(slot));
}

void GuideCache::Put(const GuideWindow& guideWindow, int channelUid, Slot slot)
{
  if (guideWindow != window)
  {
    Clear();
    window = guideWindow;
  }
  Remove(channelUid);
  // The new serial outdates any earlier queue entry of the channel. If channel 7 is stored as 0,
  // channel 8 as 1 and 7 again as 2, the front (7, 0) no longer matches and 8 becomes the oldest.
  slot.serial = nextSerial++;
  fetchOrder.push_back({channelUid, slot.serial});
  programmeCount += slot.entries.size();
  slots.emplace(channelUid, std::move(slot));
  DropStaleOrder();
}

GuideCache::Outcome GuideCache::Take(const GuideWindow& guideWindow, int channelUid, TimePoint now,
                                     std::vector<GuideEntry>& entries)
{
  if (!Holds(channelUid))
    return Outcome::MISSING;
  // The slot goes before the checks, so an expired guide also frees its room.
  Slot slot = Remove(channelUid);
  DropStaleOrder();
  if (guideWindow != window || now - slot.fetched > maxAge)
    return Outcome::MISSING;
  if (slot.failed)
    return Outcome::FAILED;
  entries = std::move(slot.entries);
  return Outcome::READY;
}

void GuideCache::MakeRoom(size_t programmes)
{
  // A request above the whole limit empties the cache and then stops.
  while (!fetchOrder.empty() && !HasRoomFor(programmes))
  {
    Remove(fetchOrder.front().channelUid);
    fetchOrder.pop_front();
    DropStaleOrder();
  }
}

GuideCache::Slot GuideCache::Remove(int channelUid)
{
  const auto found = slots.find(channelUid);
  if (found == slots.end())
    return {};
  Slot slot = std::move(found->second);
  slots.erase(found);
  // Counted from the moved-out slot, as the map's own is already gone.
  programmeCount -= slot.entries.size();
  return slot;
}

void GuideCache::DropStaleOrder()
{
  while (!fetchOrder.empty())
  {
    const auto found = slots.find(fetchOrder.front().channelUid);
    if (found != slots.end() && found->second.serial == fetchOrder.front().serial)
      return;
    fetchOrder.pop_front();
  }
}

void GuideCache::Clear()
{
  slots.clear();
  fetchOrder.clear();
  programmeCount = 0;
}

} // namespace orvane::livetv
