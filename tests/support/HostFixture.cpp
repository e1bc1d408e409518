// SPDX-License-Identifier: GPL-2.0-or-later
#include "HostFixture.h"

#include "Fixtures.h"

#include "LinkedAddon.h"
#include "OrvaneAddon.h"

namespace nivra::test
{

// Installs the test host in the initializer list, since the reference member must be bound before
// the path and strings are set through it.
HostTest::HostTest() : host(testhost::InstallForLinkedAddon())
{
  host.SetAddonPath(AddonDir());
  host.LoadStrings(AddonDir() + "/resources/language/resource.language.en_gb/strings.po");
  InstallKodiLogger();
}

} // namespace nivra::test
