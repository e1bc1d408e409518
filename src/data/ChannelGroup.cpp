// SPDX-License-Identifier: GPL-2.0-or-later
#include "ChannelGroup.h"

namespace orvane::data
{

void ChannelGroup::AddMemberChannelIndex(int index)
{
  memberChannelIndexes.push_back(index);
}

void ChannelGroup::UpdateTo(kodi::addon::PVRChannelGroup& group) const
{
  // The unique id and the member indexes are not passed on here; Kodi's record gets just these
  // three values.
  group.SetIsRadio(isRadio);
  group.SetPosition(position);
  group.SetGroupName(groupName);
}

} // namespace orvane::data
