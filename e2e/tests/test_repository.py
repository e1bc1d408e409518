# SPDX-License-Identifier: GPL-2.0-or-later
"""The stand-in for a release already out: a repository like the given one whose add-on carries
another version, byte for byte the same build otherwise. A fault here would make the update
phases install or update the wrong thing."""
import io
import os
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zipfile

from harness.repository import REPOSITORY_URL, addon_zip_in, make_repository, releases_in, with_addon_version

ADDON_XML = ('<?xml version="1.0" encoding="UTF-8"?>\n<addon\n  id="pvr.nivra"\n  version="{version}"\n'
             '  name="Nivra PVR">\n  <requires><import addon="xbmc.python" version="3.0.0"/></requires>\n</addon>\n')


def addon_zip(version, library):
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w") as z:
        z.writestr("pvr.nivra/addon.xml", ADDON_XML.format(version=version))
        z.writestr("pvr.nivra/libpvr.nivra.so", library)
    return data.getvalue()


class StandInRepositoryTest(unittest.TestCase):
    def test_every_release_carries_the_version_with_its_own_build(self):
        with tempfile.TemporaryDirectory() as tmp:
            given = os.path.join(tmp, "given")
            builds = {20: addon_zip("22.20.2", b"kodi 20"), 21: addon_zip("22.21.2", b"kodi 21")}
            make_repository.make_repository(REPOSITORY_URL, given, builds)
            stand_in = with_addon_version(given, "pvr.nivra", "22.20.1", os.path.join(tmp, "stand-in"))
            self.assertEqual(releases_in(stand_in), [20, 21])
            for major, library in ((20, b"kodi 20"), (21, b"kodi 21")):
                with self.subTest(kodi=major), zipfile.ZipFile(addon_zip_in(stand_in, "pvr.nivra", major)) as z:
                    addon = ET.fromstring(z.read("pvr.nivra/addon.xml"))
                    self.assertEqual((addon.get("version"), addon.find("requires/import").get("version")),
                                     ("22.20.1", "3.0.0"), "only the add-on's own version changes")
                    self.assertEqual(z.read("pvr.nivra/libpvr.nivra.so"), library)
                    served = ET.parse(os.path.join(stand_in, f"kodi{major}", "addons.xml")).getroot()
                    self.assertEqual(served.find("addon[@id='pvr.nivra']").get("version"), "22.20.1")


if __name__ == "__main__":
    unittest.main()
