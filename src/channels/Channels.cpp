// SPDX-License-Identifier: GPL-2.0-or-later
#include "Channels.h"

#include "ChannelGroups.h"
#include "kit/DevKit.h"
#include "utilities/Logger.h"

#include <algorithm>
#include <string>

namespace orvane::channels
{

using utilities::LEVEL_DEBUG;
using utilities::Logger;

// Stores the channels of a load in a vector whose positions double as the indexes that groups keep
// for their members. AddChannel hands out such an index while it joins the groups, and
// GetChannelAt resolves it later. The order of the vector must therefore stay as it is while
// groups refer to it, and clearing or swapping it calls for the same on the ChannelGroups side.
Channels::Channels(std::shared_ptr<settings::InstanceSettings>& instanceSettings)
    : settings(instanceSettings)
{
}

bool Channels::Init()
{
  Clear();
  return true;
}

void Channels::Clear()
{
  channels.clear();
  channelsLoadFailed = false;
}

int Channels::GetChannelsAmount() const
{
  return static_cast<int>(channels.size());
}

PVR_ERROR Channels::GetChannels(kodi::addon::PVRChannelsResultSet& results, bool radio) const
{
  if (channelsLoadFailed)
    return PVR_ERROR_SERVER_ERROR;

  int order = 1;
  for (const data::Channel& channel : channels)
  {
    if (channel.isRadio != radio)
      continue;
    Logger::Log(LEVEL_DEBUG, "%s - Transfer channel '%s', ChannelId '%d', ChannelNumber: '%d'",
                __func__, channel.channelName.c_str(), channel.uniqueId, channel.channelNumber);
    kodi::addon::PVRChannel kodiChannel;
    channel.UpdateTo(kodiChannel);
    // The order advances only for channels that pass the radio filter, so TV and radio each count
    // from 1 without gaps.
    kit::SetOrder(kodiChannel, order++);
    kodiChannel.SetClientProviderUid(PVR_PROVIDER_INVALID_UID);
    results.Add(kodiChannel);
  }
  Logger::Log(LEVEL_DEBUG, "%s - channels available '%d', radio = %d", __func__,
              GetChannelsAmount(), radio);
  return PVR_ERROR_NO_ERROR;
}

bool Channels::GetChannel(const kodi::addon::PVRChannel& channel, data::Channel& result) const
{
  return GetChannel(static_cast<int>(channel.GetUniqueId()), result);
}

bool Channels::GetChannel(int uniqueId, data::Channel& channel) const
{
  // A linear search; were two channels to share a uid, the first in load order would be found.
  const auto found = std::find_if(channels.begin(), channels.end(),
                                  [&](const data::Channel& c) { return c.uniqueId == uniqueId; });
  if (found == channels.end())
    return false;
  found->UpdateTo(channel);
  return true;
}

const data::Channel* Channels::GetChannelAt(int index) const
{
  if (index < 0 || index >= GetChannelsAmount())
    return nullptr;
  // The pointer is into the vector and does not survive a later AddChannel, Clear or swap.
  return &channels[index];
}

bool Channels::AddChannel(data::Channel& channel, std::vector<int>& groupIdList,
                          ChannelGroups& channelGroups, bool requireGroup)
{
  bool foundGroup = false;
  // The index the channel will have once it is appended below; nothing may be added to the list in
  // between.
  const int index = GetChannelsAmount();
  for (const int groupId : groupIdList)
  {
    data::ChannelGroup* group = channelGroups.GetChannelGroup(groupId);
    if (!group)
      continue;
    // The flag is set before the copy is stored. With several groups the last one found decides,
    // and with none the channel keeps its own flag.
    channel.isRadio = group->isRadio;
    group->AddMemberChannelIndex(index);
    foundGroup = true;
  }
  // Nothing needs undoing here: when no group was found, none has recorded the index.
  if (requireGroup && !foundGroup)
    return false;
  channels.push_back(channel);
  return true;
}

void Channels::SwapContents(Channels& other) noexcept
{
  std::swap(channelsLoadFailed, other.channelsLoadFailed);
  channels.swap(other.channels);
}

} // namespace orvane::channels
