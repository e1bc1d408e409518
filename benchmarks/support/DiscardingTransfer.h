// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <kodi/addon-instance/PVR.h>

#include <cstddef>

namespace nivra::bench
{

// Kodi's side of the list transfers, counting what it is handed and keeping nothing: what Kodi
// stores of a list is Kodi's memory, so a measurement of the add-on's heap leaves it out.
class DiscardingTransfer
{
public:
  DiscardingTransfer()
  {
    toKodi.kodiInstance = this;
    toKodi.TransferEpgEntry = [](void* self, const PVR_HANDLE, const EPG_TAG*) { Count(self); };
    toKodi.TransferRecordingEntry = [](void* self, const PVR_HANDLE, const PVR_RECORDING*)
    { Count(self); };
    toKodi.TransferTimerEntry = [](void* self, const PVR_HANDLE, const PVR_TIMER*) { Count(self); };
    pvr.toKodi = &toKodi;
  }
  DiscardingTransfer(const DiscardingTransfer&) = delete;
  DiscardingTransfer& operator=(const DiscardingTransfer&) = delete;

  kodi::addon::PVRRecordingsResultSet Recordings() { return {&pvr, nullptr}; }
  kodi::addon::PVRTimersResultSet Timers() { return {&pvr, nullptr}; }
  kodi::addon::PVREPGTagsResultSet Tags() { return {&pvr, nullptr}; }
  size_t Entries() const { return entries; }

private:
  static void Count(void* self) { ++static_cast<DiscardingTransfer*>(self)->entries; }

  AddonInstance_PVR pvr{};
  AddonToKodiFuncTable_PVR toKodi{};
  size_t entries = 0;
};

} // namespace nivra::bench
