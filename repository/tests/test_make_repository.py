# SPDX-License-Identifier: GPL-2.0-or-later
"""The repository folder as Kodi reads it: the repository add-on's per-release dirs, addons.xml
with its checksum, and each zip where its datadir puts it."""
import contextlib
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
        self.zips = {20: addon_zip("22.20.2", b"kodi 20 build"), 21: addon_zip("22.21.2", b"kodi 21 build")}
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
        for major, version, build in ((20, "22.20.2", b"kodi 20 build"), (21, "22.21.2", b"kodi 21 build")):
            with self.subTest(kodi=major):
                folder = os.path.join(self.out, f"kodi{major}")
                with open(os.path.join(folder, "addons.xml.sha256")) as f:
                    self.assertEqual(f.read().strip(), sha256(os.path.join(folder, "addons.xml")))
                addons = ET.parse(os.path.join(folder, "addons.xml")).getroot()
                self.assertEqual([(a.get("id"), a.get("version")) for a in addons],
                                 [("pvr.nivra", version), ("repository.nivra", "1.0.0")])
                for addon_id, addon_version in (("pvr.nivra", version), ("repository.nivra", "1.0.0")):
                    path = os.path.join(folder, addon_id, f"{addon_id}-{addon_version}.zip")
                    with open(path + ".sha256") as f:
                        self.assertEqual(f.read().strip(), sha256(path))
                with zipfile.ZipFile(os.path.join(folder, "pvr.nivra", f"pvr.nivra-{version}.zip")) as z:
                    self.assertEqual(z.read("pvr.nivra/libpvr.nivra.so"), build)
                with open(os.path.join(folder, "pvr.nivra", "icon.png"), "rb") as f:
                    self.assertEqual(f.read(), b"icon", "the icon Kodi shows while browsing")

    def test_a_zip_without_its_addon_folder_is_refused(self):
        data = io.BytesIO()
        with zipfile.ZipFile(data, "w") as z:
            z.writestr("addon.xml", '<addon id="pvr.nivra" version="1.0.0"/>')
        with self.assertRaisesRegex(ValueError, "expected one <id>/addon.xml"):
            make_repository.make_repository(URL, self.out, {20: data.getvalue()})


class ReleaseLinesNeverGoBackwards(unittest.TestCase):
    """Kodi offers only a higher version: a repository whose line went backwards would leave every
    install on the version it has, for good."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.tmp.name, "repo")
        make_repository.make_repository(URL, self.out, {20: addon_zip("22.20.2", b"20"), 21: addon_zip("22.21.2", b"21")})

    def tearDown(self):
        self.tmp.cleanup()

    def served_versions(self, major):
        return make_repository.versions_in(os.path.join(self.out, f"kodi{major}", "addons.xml"))["pvr.nivra"]

    def test_a_lower_version_than_the_folder_it_replaces_is_refused_and_nothing_is_written(self):
        for releases in ({20: addon_zip("22.20.1", b"old")},
                         {20: addon_zip("22.20.3", b"new"), 21: addon_zip("22.20.9", b"kodi 20 line in 21")}):
            with self.subTest(releases={m: make_repository.addon_xml_of(z)[1] for m, z in releases.items()}):
                with self.assertRaisesRegex(ValueError, r"pvr\.nivra 22\.20\.\d would replace the higher 22\.2\d\.2"):
                    make_repository.make_repository(URL, self.out, releases)
                self.assertEqual((self.served_versions(20), self.served_versions(21)), ("22.20.2", "22.21.2"))

    def test_the_same_or_a_higher_version_replaces_the_folder(self):
        for version in ("22.20.2", "22.20.10"):
            with self.subTest(version=version):
                make_repository.make_repository(URL, self.out, {20: addon_zip(version, b"20")})
                self.assertEqual(self.served_versions(20), version)

    def test_a_given_addons_xml_is_checked_in_place_of_the_folders(self):
        served = os.path.join(self.out, "kodi21", "addons.xml")
        elsewhere = os.path.join(self.tmp.name, "elsewhere")
        with self.assertRaisesRegex(ValueError, "22.21.1 would replace the higher 22.21.2"):
            make_repository.make_repository(URL, elsewhere, {21: addon_zip("22.21.1", b"21")}, {21: served})
        self.assertFalse(os.path.exists(elsewhere))
        with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()) as errors:
            lower, higher = (make_repository.main(["--url", URL, "--out", elsewhere, "--release",
                                                   "21=" + self.zip_file(v), "--replaces", "21=" + served])
                             for v in ("22.21.1", "22.21.3"))
        self.assertEqual((lower, higher), (1, 0), errors.getvalue())

    def zip_file(self, version):
        path = os.path.join(self.tmp.name, f"addon-{version}.zip")
        with open(path, "wb") as f:
            f.write(addon_zip(version, b"21"))
        return path


if __name__ == "__main__":
    unittest.main()
