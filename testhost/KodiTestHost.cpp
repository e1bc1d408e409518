// SPDX-License-Identifier: GPL-2.0-or-later
#include "KodiTestHost.h"

#include <curl/curl.h>

#include <cstdlib>

namespace testhost
{

namespace
{

void FreeString(void*, char* text)
{
  free(text);
}

void FreeStringArray(void*, char** array, int count)
{
  for (int i = 0; i < count; ++i)
    free(array[i]);
  free(array);
}

} // namespace

KodiHost& KodiHost::Get()
{
  static KodiHost host;
  return host;
}

KodiHost::KodiHost()
{
  curl_global_init(CURL_GLOBAL_ALL);
  toKodi.kodiBase = this;
  toKodi.free_string = FreeString;
  toKodi.free_string_array = FreeStringArray;
  interface.toKodi = &toKodi;
  interface.toAddon = &toAddon;
  SettingsTable::Install(interface);
  HostRecords::Install(toKodi);
  FileTable::Install(toKodi);
  DialogTables::Install(toKodi);
  Reset();
}

void KodiHost::Reset()
{
  SettingsTable::Clear();
  HostRecords::Clear();
  FileTable::Clear();
  DialogTables::Clear();
  toAddon = KodiToAddonFuncTable_Addon{};
  interface.addonBase = nullptr;
  interface.firstKodiInstance = nullptr;
  interface.globalSingleInstance = nullptr;
}

AddonGlobalInterface* KodiHost::Interface()
{
  return &interface;
}

void KodiHost::ClearRecords()
{
  ClearLog();
  ClearNotifications();
  ClearCurlRequests();
  ForgetSettingWrites();
}

} // namespace testhost
