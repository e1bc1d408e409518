// SPDX-License-Identifier: GPL-2.0-or-later
#include "HostFixture.h"

#include "OrvaneAddon.h"

#include <kodi/AddonBase.h>

namespace nivra::test
{

HostTest::HostTest() : host(testhost::KodiHost::Get())
{
  host.Reset();
  host.SetAddonPath(NIVRA_ADDON_DIR);
  host.LoadStrings(std::string(NIVRA_ADDON_DIR) +
                   "/resources/language/resource.language.en_gb/strings.po");
  kodi::addon::CPrivateBase::m_interface = host.Interface();
  InstallKodiLogger();
}

} // namespace nivra::test
