// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <kodi/AddonBase.h>

#include <string>
#include <unordered_map>

namespace orvane
{
class Orvane;
}

// Sends the add-on's log lines to Kodi's log, prefixed "pvr.nivra".
void InstallKodiLogger();

// The add-on object Kodi creates when it loads the library: installs the logger, creates the
// PVR instances Kodi asks for and forwards changed settings to them.
class ATTR_DLL_LOCAL COrvaneAddon : public kodi::addon::CAddonBase
{
public:
  COrvaneAddon() = default;
  ~COrvaneAddon() override;

  ADDON_STATUS Create() override;
  ADDON_STATUS SetSetting(const std::string& settingName,
                          const kodi::addon::CSettingValue& settingValue) override;
  ADDON_STATUS CreateInstance(const kodi::addon::IInstanceInfo& instance,
                              KODI_ADDON_INSTANCE_HDL& hdl) override;
  void DestroyInstance(const kodi::addon::IInstanceInfo& instance,
                       const KODI_ADDON_INSTANCE_HDL hdl) override;

private:
  // Live instances by Kodi's instance id; Kodi's glue owns and deletes them. Kodi does not call
  // CreateInstance, DestroyInstance and SetSetting concurrently for one add-on.
  std::unordered_map<std::string, orvane::Orvane*> instances;
};
