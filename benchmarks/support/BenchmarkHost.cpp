// SPDX-License-Identifier: GPL-2.0-or-later
#include "BenchmarkHost.h"

#include <kodi/AddonBase.h>

namespace nivra::bench
{

testhost::KodiHost& PrepareHost()
{
  testhost::KodiHost& host = testhost::KodiHost::Get();
  host.Reset();
  host.SetString("deviceId", "3f1c2a9e-0d4b-4c7e-9a21-5b6c7d8e9f00");
  kodi::addon::CPrivateBase::m_interface = host.Interface();
  return host;
}

} // namespace nivra::bench
