// SPDX-License-Identifier: GPL-2.0-or-later
#include "BenchmarkHost.h"

#include "LinkedAddon.h"

namespace nivra::bench
{

testhost::KodiHost& PrepareHost()
{
  testhost::KodiHost& host = testhost::InstallForLinkedAddon();
  host.SetString("deviceId", "3f1c2a9e-0d4b-4c7e-9a21-5b6c7d8e9f00");
  return host;
}

} // namespace nivra::bench
