// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "data/Channel.h"

#include <kodi/addon-instance/pvr/Channels.h>

#include <memory>
#include <vector>

namespace orvane::settings
{
class InstanceSettings;
} // namespace orvane::settings

namespace orvane::channels
{
class ChannelGroups;

// The channels of one load, in the order the loader produced them, with their uids; answers
// Kodi's channel requests. Not locked: the instance guards it (a load fills a collection no other
// thread sees yet).
class Channels
{
public:
  explicit Channels(std::shared_ptr<settings::InstanceSettings>& settings);

  // Remove all channels and clear the failed flag; Init returns true.
  bool Init();
  void Clear();

  // Set by the loader when a load failed: Kodi's channel requests then answer a server error.
  void SetChannelsLoadFailed(bool failed) { channelsLoadFailed = failed; }
  bool GetChannelsLoadFailed() const { return channelsLoadFailed; }

  // TV and radio channels together; also counts when the load failed.
  int GetChannelsAmount() const;
  // The channels whose radio flag equals radio, in load order; a server error when the last
  // load failed.
  PVR_ERROR GetChannels(kodi::addon::PVRChannelsResultSet& results, bool radio) const;
  // Copies the channel with Kodi's uid into result; false (and result untouched) when none.
  bool GetChannel(const kodi::addon::PVRChannel& channel, data::Channel& result) const;
  bool GetChannel(int uniqueId, data::Channel& channel) const;
  // The channel at an index that groups store, or null.
  const data::Channel* GetChannelAt(int index) const;

  // Joins the channel, which carries its uid already, to every listed group that exists (taking
  // the radio flag of the group). Stores a copy and returns true unless requireGroup is set and
  // no listed group exists.
  bool AddChannel(data::Channel& channel, std::vector<int>& groupIdList,
                  ChannelGroups& channelGroups, bool requireGroup);

  // Exchanges channels and failed flag with another collection; the settings stay.
  void SwapContents(Channels& other) noexcept;

private:
  bool channelsLoadFailed = false;
  std::vector<data::Channel> channels;
  std::shared_ptr<settings::InstanceSettings> settings;
};

} // namespace orvane::channels
