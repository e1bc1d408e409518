// SPDX-License-Identifier: GPL-2.0-or-later
#include "LinkedAddon.h"

#include <kodi/AddonBase.h>

namespace testhost
{

// Resets the host before publishing its interface, so the linked add-on code starts on empty
// state.
KodiHost& InstallForLinkedAddon()
{
  KodiHost& host = KodiHost::Get();
  host.Reset();
  kodi::addon::CPrivateBase::m_interface = host.Interface();
  return host;
}

} // namespace testhost
