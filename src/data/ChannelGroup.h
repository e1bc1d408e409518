// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <kodi/addon-instance/pvr/ChannelGroups.h>

#include <string>
#include <vector>

namespace orvane::data
{

// One named channel group. Groups are identified by their exact name; members are indexes into
// the channel collection of the same load.
class ChannelGroup
{
public:
  // Appends the index, also when it is already there (the channel then is a member twice).
  void AddMemberChannelIndex(int index);
  // Fills Kodi's group record: radio flag, position and name.
  void UpdateTo(kodi::addon::PVRChannelGroup& group) const;

  bool isRadio = false;
  int uniqueId = 0; // assigned when added to the collection
  int position = 0; // 0-based, assigned when added
  std::string groupName;
  std::vector<int> memberChannelIndexes; // in joining order
};

} // namespace orvane::data
