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
  channelGroups.clear();
  channelGroupsLoadFailed = false;
  nextPosition = 0;
}

int ChannelGroups::GetChannelGroupsAmount() const
{
  return static_cast<int>(channelGroups.size());
}

int ChannelGroups::AddChannelGroup(data::ChannelGroup& group)
{
  if (const data::ChannelGroup* existing = FindChannelGroup(group.groupName))
  {
    Logger::Log(LEVEL_DEBUG, "%s - Did not add group: %s, as it already exists with uniqueId: %d",
                __func__, group.groupName.c_str(), existing->uniqueId);
    return existing->uniqueId;
  }
  group.uniqueId = GetChannelGroupsAmount() + 1;
  group.position = nextPosition++;
  channelGroups.push_back(group);
  Logger::Log(LEVEL_DEBUG, "%s - Added group: %s, with uniqueId: %d", __func__,
              group.groupName.c_str(), group.uniqueId);
  return group.uniqueId;
}

data::ChannelGroup* ChannelGroups::FindChannelGroup(const std::string& name)
{
  for (data::ChannelGroup& group : channelGroups)
  {
    if (group.groupName == name)
      return &group;
  }
  return nullptr;
}

data::ChannelGroup* ChannelGroups::GetChannelGroup(int uniqueId)
{
  for (data::ChannelGroup& group : channelGroups)
  {
    if (group.uniqueId == uniqueId)
      return &group;
  }
  return nullptr;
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
}

void ChannelGroups::SwapContents(ChannelGroups& other) noexcept
{
  channelGroups.swap(other.channelGroups);
  std::swap(channelGroupsLoadFailed, other.channelGroupsLoadFailed);
  std::swap(nextPosition, other.nextPosition);
}

} // namespace orvane::channels
