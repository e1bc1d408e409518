// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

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

private:
  std::shared_ptr<InstanceSettings> settings;
  std::shared_ptr<jellyfin::JellyfinAuth> auth;
  std::mutex mutex; // the instance lock
  std::atomic<bool> reloadChannels{false};
  std::atomic<bool> restartRequested{false};
};

} // namespace orvane
