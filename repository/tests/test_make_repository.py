# SPDX-License-Identifier: GPL-2.0-or-later
"""The repository folder as Kodi reads it: the repository add-on's per-release dirs, addons.xml
with its checksum, and each zip where its datadir puts it."""
import hashlib
import io
import os
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zipfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import make_repository  # noqa: E402

URL = "http://127.0.0.1:18098/nivra"


def addon_zip(version, library):
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w") as z:
        z.writestr("pvr.nivra/addon.xml",
                   f'<?xml version="1.0" encoding="UTF-8"?>\n<addon id="pvr.nivra" version="{version}" '
                   'name="Nivra PVR"><extension point="kodi.pvrclient" library_linux="libpvr.nivra.so"/>'
                   '<extension point="xbmc.addon.metadata"><assets><icon>icon.png</icon></assets></extension>'
                   '</addon>\n')
        z.writestr("pvr.nivra/libpvr.nivra.so", library)
        z.writestr("pvr.nivra/icon.png", b"icon")
    return data.getvalue()


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class RepositoryLayout(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.tmp.name, "repo")
        self.zips = {20: addon_zip("22.20.1", b"kodi 20 build"), 21: addon_zip("22.20.1", b"kodi 21 build")}
        self.repo_zip = make_repository.make_repository(URL + "/", self.out, self.zips)

    def tearDown(self):
        self.tmp.cleanup()

    def repository_addon(self):
        with zipfile.ZipFile(self.repo_zip) as z:
            self.assertEqual(z.namelist(), ["repository.nivra/addon.xml"])
            return ET.fromstring(z.read("repository.nivra/addon.xml"))

    def test_each_kodi_release_reads_its_own_folder(self):
        dirs = self.repository_addon().findall("./extension[@point='xbmc.addon.repository']/dir")
        got = [(d.get("minversion"), d.get("maxversion"), d.find("info").text, d.find("checksum").text,
                d.find("checksum").get("verify"), d.find("datadir").text, d.find("datadir").get("zip"),
                d.find("hashes").text) for d in dirs]
        self.assertEqual(got, [
            ("20.0.0", "20.9.9", URL + "/kodi20/addons.xml", URL + "/kodi20/addons.xml.sha256", "sha256",
             URL + "/kodi20/", "true", "sha256"),
            ("21.0.0", "21.9.9", URL + "/kodi21/addons.xml", URL + "/kodi21/addons.xml.sha256", "sha256",
             URL + "/kodi21/", "true", "sha256"),
        ])

    def test_each_release_lists_its_build_and_the_repository_with_checksums(self):
        for major, build in ((20, b"kodi 20 build"), (21, b"kodi 21 build")):
            with self.subTest(kodi=major):
                folder = os.path.join(self.out, f"kodi{major}")
                with open(os.path.join(folder, "addons.xml.sha256")) as f:
                    self.assertEqual(f.read().strip(), sha256(os.path.join(folder, "addons.xml")))
                addons = ET.parse(os.path.join(folder, "addons.xml")).getroot()
                self.assertEqual([(a.get("id"), a.get("version")) for a in addons],
                                 [("pvr.nivra", "22.20.1"), ("repository.nivra", "1.0.0")])
                for addon_id, version in (("pvr.nivra", "22.20.1"), ("repository.nivra", "1.0.0")):
                    path = os.path.join(folder, addon_id, f"{addon_id}-{version}.zip")
                    with open(path + ".sha256") as f:
                        self.assertEqual(f.read().strip(), sha256(path))
                with zipfile.ZipFile(os.path.join(folder, "pvr.nivra", "pvr.nivra-22.20.1.zip")) as z:
                    self.assertEqual(z.read("pvr.nivra/libpvr.nivra.so"), build)
                with open(os.path.join(folder, "pvr.nivra", "icon.png"), "rb") as f:
                    self.assertEqual(f.read(), b"icon", "the icon Kodi shows while browsing")

    def test_a_zip_without_its_addon_folder_is_refused(self):
        data = io.BytesIO()
        with zipfile.ZipFile(data, "w") as z:
            z.writestr("addon.xml", '<addon id="pvr.nivra" version="1.0.0"/>')
        with self.assertRaisesRegex(ValueError, "expected one <id>/addon.xml"):
            make_repository.make_repository(URL, self.out, {20: data.getvalue()})


if __name__ == "__main__":
    unittest.main()
