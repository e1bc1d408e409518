// SPDX-License-Identifier: GPL-2.0-or-later
#include "AddonLibrary.h"

#include "KodiTestHost.h"

#include <dlfcn.h>

namespace testhost
{

// Loads the add-on's shared library and drives it through two layers: the exported functions
// resolved here, and the callback table the add-on fills in during Create. Both meet in the
// interface struct that KodiHost hands out, whose addonBase stands for the live add-on object.
// Create therefore has to succeed before instances or settings are passed on, and Destroy has to
// run while the library is still mapped, which is why the destructor calls it before dlclose.
AddonLibrary::AddonLibrary(const std::string& path)
{
  handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle)
  {
    error = dlerror();
    return;
  }
  create = reinterpret_cast<ADDON_STATUS (*)(KODI_HANDLE)>(dlsym(handle, "ADDON_Create"));
  typeVersion = reinterpret_cast<const char* (*)(int)>(dlsym(handle, "ADDON_GetTypeVersion"));
  typeMinVersion = reinterpret_cast<const char* (*)(int)>(dlsym(handle, "ADDON_GetTypeMinVersion"));
  if (!create || !typeVersion || !typeMinVersion)
  {
    error = "an entry point is missing";
    // A library that lacks one of the functions is unloaded again, so IsLoaded reports false and
    // the destructor has nothing to close.
    dlclose(handle);
    handle = nullptr;
  }
}

AddonLibrary::~AddonLibrary()
{
  Destroy();
  if (handle)
    dlclose(handle);
}

ADDON_STATUS AddonLibrary::Create()
{
  return create(KodiHost::Get().Interface());
}

void AddonLibrary::Destroy()
{
  AddonGlobalInterface* global = KodiHost::Get().Interface();
  if (global->addonBase && global->toAddon->destroy)
    global->toAddon->destroy(global->addonBase);
  // Cleared so that a second Destroy, such as the destructor's after an explicit one, skips the
  // callback.
  global->addonBase = nullptr;
}

const char* AddonLibrary::GetTypeVersion(int type) const
{
  return typeVersion(type);
}

const char* AddonLibrary::GetTypeMinVersion(int type) const
{
  return typeMinVersion(type);
}

ADDON_STATUS AddonLibrary::CreateInstance(KODI_ADDON_INSTANCE_STRUCT* instance)
{
  AddonGlobalInterface* global = KodiHost::Get().Interface();
  return global->toAddon->create_instance(global->addonBase, instance);
}

void AddonLibrary::DestroyInstance(KODI_ADDON_INSTANCE_STRUCT* instance)
{
  AddonGlobalInterface* global = KodiHost::Get().Interface();
  global->toAddon->destroy_instance(global->addonBase, instance);
}

ADDON_STATUS AddonLibrary::SettingChangeString(const std::string& name, const std::string& value)
{
  AddonGlobalInterface* global = KodiHost::Get().Interface();
  return global->toAddon->setting_change_string(global->addonBase, name.c_str(), value.c_str());
}

} // namespace testhost
