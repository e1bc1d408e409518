// SPDX-License-Identifier: GPL-2.0-or-later
#include "ChannelGroups.h"

#include "Channels.h"
#include "kit/DevKit.h"
#include "utilities/Logger.h"

#include <algorithm>

namespace orvane::channels
{

using utilities::LEVEL_DEBUG;
using utilities::Logger;

// Keeps the groups of a load in one list and, beside it, a hash table from group name to list
// position. The two must change together, or a name lookup lands on the wrong group. Groups are
// added first, channels then join them by id through GetChannelGroup, and RemoveEmptyGroups
// belongs after that, since it drops a group that no channel has joined. Kodi's requests read the
// result, turning the stored member indexes into channels through the Channels collection given
// here.
ChannelGroups::ChannelGroups(const Channels& groupChannels,
                             std::shared_ptr<settings::InstanceSettings>& instanceSettings)
    : channels(groupChannels), settings(instanceSettings)
{
}

bool ChannelGroups::Init()
{
  Clear();
  return true;
}

void ChannelGroups::Clear()
{
  // The list and the table are emptied together: positions left in the table would point past the
  // end of the list, and SlotOf would read there.
  channelGroups.clear();
  positionsByName.Clear();
  channelGroupsLoadFailed = false;
  nextPosition = 0;
}

int ChannelGroups::GetChannelGroupsAmount() const
{
  return static_cast<int>(channelGroups.size());
}

size_t ChannelGroups::SlotOf(std::string_view name, uint32_t hash) const
{
  // The table compares hashes first, so names are compared only for entries of an equal hash,
  // which tells colliding names apart. The table must have slots by now, as the probe reads one at
  // once.
  return positionsByName.SlotOf(hash, [this, name](size_t position)
                                { return channelGroups[position].groupName == name; });
}

int ChannelGroups::AddChannelGroup(data::ChannelGroup& group)
{
  // Room is made before the slot is sought, because growing the table moves its entries and would
  // make a slot number found earlier stale.
  positionsByName.MakeRoomForOne();
  const uint32_t hash = HashSlots::HashOf(group.groupName);
  const size_t slot = SlotOf(group.groupName, hash);
  if (const size_t existing = positionsByName.PositionAt(slot); existing != HashSlots::NONE)
  {
    Logger::Log(LEVEL_DEBUG, "%s - Did not add group: %s, as it already exists with uniqueId: %d",
                __func__, group.groupName.c_str(), channelGroups[existing].uniqueId);
    return channelGroups[existing].uniqueId;
  }
  // The id follows the last group's id, not the list's size: when RemoveEmptyGroups has left ids 1
  // and 4, the next is 5, where the size would give 3 and break the ascending order that
  // GetChannelGroup searches by. The caller's group receives the id and position too, since they
  // are set before the copy is stored.
  group.uniqueId = channelGroups.empty() ? 1 : channelGroups.back().uniqueId + 1;
  group.position = nextPosition++;
  // The size before push_back is the position the group is about to take.
  positionsByName.Fill(slot, hash, channelGroups.size());
  channelGroups.push_back(group);
  Logger::Log(LEVEL_DEBUG, "%s - Added group: %s, with uniqueId: %d", __func__,
              group.groupName.c_str(), group.uniqueId);
  return group.uniqueId;
}

// The pointer leads into the vector, so it holds only until groups are added, removed or swapped.
data::ChannelGroup* ChannelGroups::FindChannelGroup(std::string_view name)
{
  // After Clear the table has no slots at all, and SlotOf cannot probe it.
  if (positionsByName.Empty())
    return nullptr;
  const size_t position = positionsByName.PositionAt(SlotOf(name, HashSlots::HashOf(name)));
  return position == HashSlots::NONE ? nullptr : &channelGroups[position];
}

data::ChannelGroup* ChannelGroups::GetChannelGroup(int uniqueId)
{
  // A binary search finds the first id not below the wanted one, so equality still has to be
  // checked: with ids 1 and 4, a search for 3 stops at 4 and gives null.
  const auto group =
      std::lower_bound(channelGroups.begin(), channelGroups.end(), uniqueId,
                       [](const data::ChannelGroup& g, int id) { return g.uniqueId < id; });
  return group != channelGroups.end() && group->uniqueId == uniqueId ? &*group : nullptr;
}

PVR_ERROR ChannelGroups::GetChannelGroups(kodi::addon::PVRChannelGroupsResultSet& results,
                                          bool radio) const
{
  if (channelGroupsLoadFailed)
    return PVR_ERROR_SERVER_ERROR;

  Logger::Log(LEVEL_DEBUG, "%s - Starting to get ChannelGroups for PVR", __func__);
  for (const data::ChannelGroup& group : channelGroups)
  {
    if (group.isRadio != radio)
      continue;
    Logger::Log(LEVEL_DEBUG, "%s - Transfer channelGroup '%s', ChannelGroupId '%d'", __func__,
                group.groupName.c_str(), group.uniqueId);
    kodi::addon::PVRChannelGroup kodiGroup;
    group.UpdateTo(kodiGroup);
    results.Add(kodiGroup);
  }
  Logger::Log(LEVEL_DEBUG, "%s - channel groups available '%d'", __func__,
              GetChannelGroupsAmount());
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR
ChannelGroups::GetChannelGroupMembers(const kodi::addon::PVRChannelGroup& group,
                                      kodi::addon::PVRChannelGroupMembersResultSet& results)
{
  if (channelGroupsLoadFailed)
    return PVR_ERROR_SERVER_ERROR;

  const std::string groupName = group.GetGroupName();
  const data::ChannelGroup* myGroup = FindChannelGroup(groupName);
  // An unknown group name is answered with success and no members, not with an error.
  if (!myGroup)
    return PVR_ERROR_NO_ERROR;

  int order = 1;
  for (const int index : myGroup->memberChannelIndexes)
  {
    const data::Channel* channel = channels.GetChannelAt(index);
    if (!channel)
      continue;
    kodi::addon::PVRChannelGroupMember member;
    member.SetGroupName(groupName);
    member.SetChannelUniqueId(channel->uniqueId);
    member.SetChannelNumber(0);
    member.SetSubChannelNumber(0);
    // The order counts transferred members only, so a skipped index leaves no gap: indexes 4, 99
    // and 7, with 99 out of range, give orders 1 and 2.
    const int memberOrder = order++;
    kit::SetOrder(member, memberOrder);
    Logger::Log(LEVEL_DEBUG,
                "%s - Transfer channel group '%s' member '%s', ChannelId '%d', ChannelOrder: '%d'",
                __func__, groupName.c_str(), channel->channelName.c_str(), channel->uniqueId,
                memberOrder);
    results.Add(member);
  }
  return PVR_ERROR_NO_ERROR;
}

void ChannelGroups::RemoveEmptyGroups()
{
  channelGroups.erase(std::remove_if(channelGroups.begin(), channelGroups.end(),
                                     [](const data::ChannelGroup& group)
                                     { return group.memberChannelIndexes.empty(); }),
                      channelGroups.end());
  // Erasing moves later groups down, which makes the stored positions stale: when the first of
  // three groups goes, the one at position 2 is now at 1.
  IndexNames();
}

void ChannelGroups::IndexNames()
{
  positionsByName.Clear();
  // Reserving first means that the table cannot grow during the loop and that SlotOf has slots to
  // probe. The names are distinct, as AddChannelGroup stores none twice, so each search ends at an
  // empty slot.
  positionsByName.Reserve(channelGroups.size());
  for (size_t position = 0; position < channelGroups.size(); ++position)
  {
    const std::string& name = channelGroups[position].groupName;
    const uint32_t hash = HashSlots::HashOf(name);
    positionsByName.Fill(SlotOf(name, hash), hash, position);
  }
}

// The channels reference cannot be exchanged, so the Channels collections behind both objects have
// to be swapped as well for the member indexes to keep naming the right channels.
void ChannelGroups::SwapContents(ChannelGroups& other) noexcept
{
  channelGroups.swap(other.channelGroups);
  std::swap(positionsByName, other.positionsByName);
  std::swap(channelGroupsLoadFailed, other.channelGroupsLoadFailed);
  std::swap(nextPosition, other.nextPosition);
}

} // namespace orvane::channels
