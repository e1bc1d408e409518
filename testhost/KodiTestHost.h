// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// A stand-in for Kodi in tests: it fills the dev kit's C function tables, so the add-on code runs
// its real kodi:: wrappers against it. Each table is one part of the host: settings, strings and
// folders (SettingsTable); log, notifications and other add-ons (HostRecords); files and HTTP
// (FileTable); dialogs (DialogTables); and, per PVR instance, the PVR transfers, triggers and
// connection states (PvrInstance). Every operation is thread-safe.

#include "DialogTables.h"
#include "FileTable.h"
#include "HostRecords.h"
#include "PvrInstance.h"
#include "SettingsTable.h"

#include <kodi/AddonBase.h>
#include <kodi/Filesystem.h>
#include <kodi/General.h>
#include <kodi/addon-instance/PVR.h>

namespace testhost
{

class KodiHost : public SettingsTable, public HostRecords, public FileTable, public DialogTables
{
public:
  // The one host of the process (Kodi's tables are process-wide).
  static KodiHost& Get();

  // Clears all state and gives the add-on a fresh, empty user folder.
  void Reset();
  // What ADDON_Create receives, and what code linked into the test sees as Kodi.
  AddonGlobalInterface* Interface();

  // Forgets every log line, notification, request and setting write recorded so far, so that a
  // long run in one host (a fuzz target's millions of inputs) does not pile them up.
  void ClearRecords();

private:
  KodiHost();

  AddonToKodiFuncTable_Addon toKodi{};
  KodiToAddonFuncTable_Addon toAddon{};
  AddonGlobalInterface interface {
  };
};

// The part of the host that a table call reaches: every call carries the host as its kodiBase.
template <typename Part> Part& HostPart(void* kodiBase)
{
  return *static_cast<KodiHost*>(kodiBase);
}

} // namespace testhost
