// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "channels/ChannelGroups.h"
#include "channels/Channels.h"
#include "jellyfin/JellyfinAuth.h"
#include "settings/InstanceSettings.h"

#include <kodi/addon-instance/PVR.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace orvane
{

// The PVR client instance Kodi drives: one per configured add-on instance. Kodi owns the object;
// it is created and started by the add-on object and deleted by Kodi's glue.
class ATTR_DLL_LOCAL Orvane : public kodi::addon::CInstancePVRClient
{
public:
  explicit Orvane(const kodi::addon::IInstanceInfo& instance);
  ~Orvane() override;

  // Starts the instance's background work; no server request is made on Kodi's thread.
  bool Start();

  // A setting Kodi reports as changed (through the add-on object).
  void OnSettingChanged(const std::string& settingName,
                        const kodi::addon::CSettingValue& settingValue);
  // Set once a restart of the add-on was asked for; never cleared.
  bool IsRestartRequested() const { return restartRequested.load(std::memory_order_acquire); }
  // Set when a setting change asks for the channels to be loaded again.
  bool IsChannelReloadPending() const { return reloadChannels.load(); }

  PVR_ERROR GetCapabilities(kodi::addon::PVRCapabilities& capabilities) override;
  PVR_ERROR GetBackendName(std::string& name) override;
  PVR_ERROR GetBackendVersion(std::string& version) override;
  PVR_ERROR SetEPGMaxPastDays(int pastDays) override;
  PVR_ERROR SetEPGMaxFutureDays(int futureDays) override;
  PVR_ERROR OnPowerSavingActivated() override;
  PVR_ERROR OnPowerSavingDeactivated() override;

  // Kodi's channel and group lists, answered from the last load under the instance lock. The
  // instance offers no radio: radio requests get no entries.
  PVR_ERROR GetChannelsAmount(int& amount) override;
  PVR_ERROR GetChannels(bool radio, kodi::addon::PVRChannelsResultSet& results) override;
  PVR_ERROR GetChannelGroupsAmount(int& amount) override;
  PVR_ERROR GetChannelGroups(bool radio, kodi::addon::PVRChannelGroupsResultSet& results) override;
  PVR_ERROR GetChannelGroupMembers(const kodi::addon::PVRChannelGroup& group,
                                   kodi::addon::PVRChannelGroupMembersResultSet& results) override;

  // A copy of a channel of the last load, taken under the instance lock so that callers work on
  // it without holding the lock; false (and out untouched) when there is none.
  bool GetChannel(const kodi::addon::PVRChannel& channel, data::Channel& out);
  bool GetChannel(int uniqueId, data::Channel& out);
  // Puts a freshly loaded pair of collections in place under the instance lock. The arguments
  // receive the previous contents, which are thus released after the lock.
  void SwapChannelCollections(Channels& loadedChannels, ChannelGroups& loadedGroups);

private:
  std::shared_ptr<InstanceSettings> settings;
  Channels channels; // guarded by mutex
  ChannelGroups channelGroups; // refers to channels; guarded by mutex
  std::shared_ptr<jellyfin::JellyfinAuth> auth;
  std::mutex mutex; // the instance lock
  std::atomic<bool> reloadChannels{false};
  std::atomic<bool> restartRequested{false};
};

} // namespace orvane
