// SPDX-License-Identifier: GPL-2.0-or-later
#include "OrvaneAddon.h"

#include "Orvane.h"
#include "kit/DevKit.h"
#include "utilities/Logger.h"
#include "utilities/Transfer.h"

using orvane::utilities::Logger;
using orvane::utilities::LogLevel;

namespace
{
// Kodi's curl layer gives up on a stalled server within about 20 seconds.
constexpr std::chrono::seconds ABANDONED_TRANSFERS_WAIT{30};
} // namespace

COrvaneAddon::~COrvaneAddon()
{
  instances.clear();
  // Requests the instances gave up on still run the library's code; Kodi unloads it after this.
  if (!orvane::utilities::Transfer::WaitForAbandoned(ABANDONED_TRANSFERS_WAIT))
    Logger::Log(orvane::utilities::LEVEL_ERROR, "%s - Requests still running at unload",
                "~COrvaneAddon");
}

void InstallKodiLogger()
{
  Logger& logger = Logger::GetInstance();
  logger.SetImplementation([](LogLevel level, const char* message)
                           { kodi::Log(orvane::kit::ToKodiLogLevel(level), "%s", message); });
  logger.SetPrefix("pvr.nivra");
}

ADDON_STATUS COrvaneAddon::Create()
{
  InstallKodiLogger();
  Logger::Log(orvane::utilities::LEVEL_INFO, "%s starting Nivra PVR client...", "Create");
  return ADDON_STATUS_OK;
}

ADDON_STATUS COrvaneAddon::SetSetting(const std::string& settingName,
                                      const kodi::addon::CSettingValue& settingValue)
{
  for (const auto& [id, instance] : instances)
  {
    if (!instance)
      continue;
    instance->OnSettingChanged(settingName, settingValue);
    if (instance->IsRestartRequested())
      return ADDON_STATUS_NEED_RESTART;
  }
  return ADDON_STATUS_OK;
}

ADDON_STATUS COrvaneAddon::CreateInstance(const kodi::addon::IInstanceInfo& instance,
                                          KODI_ADDON_INSTANCE_HDL& hdl)
{
  if (!instance.IsType(ADDON_INSTANCE_PVR))
    return ADDON_STATUS_UNKNOWN;

  auto* client = new orvane::Orvane(instance);
  if (!client->Start())
  {
    delete client;
    // The instance's base class already published itself in hdl; Kodi's glue must not see it.
    hdl = nullptr;
    return ADDON_STATUS_PERMANENT_FAILURE;
  }
  hdl = client;
  instances.emplace(instance.GetID(), client);
  return ADDON_STATUS_OK;
}

void COrvaneAddon::DestroyInstance(const kodi::addon::IInstanceInfo& instance,
                                   const KODI_ADDON_INSTANCE_HDL)
{
  if (instance.IsType(ADDON_INSTANCE_PVR))
    instances.erase(instance.GetID());
}
