// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "channels/HashSlots.h"
#include "data/ChannelGroup.h"

#include <kodi/addon-instance/pvr/ChannelGroups.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::settings
{
class InstanceSettings;
} // namespace orvane::settings

namespace orvane::channels
{
class Channels;

// The channel groups of one load, in insertion order, with ids 1, 2, 3 … and positions 0, 1, 2 …;
// answers Kodi's group and group-member requests. Member indexes refer to the Channels of the
// same load. Groups are found by a hash of their name and by a search of their ids, so that
// neither a load of thousands of groups nor Kodi's asking for each group's members goes through
// the list for each. Not locked: the instance guards it.
class ChannelGroups
{
public:
  ChannelGroups(const Channels& channels, std::shared_ptr<settings::InstanceSettings>& settings);

  // Remove all groups, clear the failed flag and restart positions at 0; Init returns true.
  bool Init();
  void Clear();

  // Set by the loader when a load failed: Kodi's group requests then answer a server error.
  void SetChannelGroupsLoadFailed(bool failed) { channelGroupsLoadFailed = failed; }
  bool GetChannelGroupsLoadFailed() const { return channelGroupsLoadFailed; }

  int GetChannelGroupsAmount() const;
  // Stores a copy with the next id and position and returns the id; a group whose name exists
  // is not stored and the existing group's id is returned.
  int AddChannelGroup(data::ChannelGroup& group);
  // By exact, case-sensitive name; null when none.
  data::ChannelGroup* FindChannelGroup(std::string_view name);
  data::ChannelGroup* GetChannelGroup(int uniqueId);

  // The groups whose radio flag equals radio; a server error when the last load failed.
  PVR_ERROR GetChannelGroups(kodi::addon::PVRChannelGroupsResultSet& results, bool radio) const;
  // The members of the group with Kodi's group name, in joining order; indexes that no longer
  // name a channel are skipped. A server error when the last load failed.
  PVR_ERROR GetChannelGroupMembers(const kodi::addon::PVRChannelGroup& group,
                                   kodi::addon::PVRChannelGroupMembersResultSet& results);
  // Drops groups without members; the others keep order, ids and positions.
  void RemoveEmptyGroups();

  // Exchanges groups, failed flag and next position with another collection; the settings and
  // the channel collection this one refers to stay.
  void SwapContents(ChannelGroups& other) noexcept;

private:
  // The slot of the group with that name, or the empty one where it would go.
  size_t SlotOf(std::string_view name, uint32_t hash) const;
  void IndexNames();

  const Channels& channels;
  std::vector<data::ChannelGroup> channelGroups; // ids ascending
  HashSlots positionsByName;                     // of channelGroups
  bool channelGroupsLoadFailed = false;
  int nextPosition = 0;
  std::shared_ptr<settings::InstanceSettings> settings;
};

} // namespace orvane::channels
