// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <kodi/AddonBase.h>

#include <string>

namespace testhost
{

// The built add-on library, loaded the way Kodi loads it: through its three exported functions.
class AddonLibrary
{
public:
  explicit AddonLibrary(const std::string& path);
  ~AddonLibrary();
  AddonLibrary(const AddonLibrary&) = delete;
  AddonLibrary& operator=(const AddonLibrary&) = delete;

  bool IsLoaded() const { return handle != nullptr; }
  std::string Error() const { return error; }

  // ADDON_Create with the test host's interface; afterwards the add-on's callbacks are installed.
  ADDON_STATUS Create();
  // Kodi's teardown of the add-on object.
  void Destroy();
  const char* GetTypeVersion(int type) const;
  const char* GetTypeMinVersion(int type) const;

  // Kodi's calls into the add-on object, through the callbacks it installed.
  ADDON_STATUS CreateInstance(KODI_ADDON_INSTANCE_STRUCT* instance);
  void DestroyInstance(KODI_ADDON_INSTANCE_STRUCT* instance);
  ADDON_STATUS SettingChangeString(const std::string& name, const std::string& value);

private:
  void* handle = nullptr;
  std::string error;
  ADDON_STATUS (*create)(KODI_HANDLE) = nullptr;
  const char* (*typeVersion)(int) = nullptr;
  const char* (*typeMinVersion)(int) = nullptr;
};

} // namespace testhost
