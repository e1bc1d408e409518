# SPDX-License-Identifier: GPL-2.0-or-later
"""Self-tests of the harness pieces whose faults would make an end-to-end check pass or fail
for the wrong reason. No Kodi needed:  python3 -m unittest discover -s e2e/tests -t e2e
"""
import os
import sqlite3
import tempfile
import unittest

from harness.kodi import KodiLog
from harness.profile import SYSTEM_ORIGIN, Profile
from checks.settings import DEVICE_ID

LOG = """\
2026-12-15 03:29:32.157 T:7315    error <general>: (VDPAU) unable to init VDPAU - vdp_st = 0x1.  Falling back.
2026-12-15 03:29:32.794 T:7361     info <general>: AddOnLog: pvr.nivra: pvr.nivra - Create starting Nivra PVR client...
2026-12-15 03:29:32.795 T:7361    error <general>: AddOnLog: pvr.nivra: pvr.nivra - Process - unable to connect to: x
2026-12-15 03:29:32.796 T:7361  warning <general>: AddOnLog: pvr.nivra: pvr.nivra - Load - slow
2026-12-15 03:29:32.797 T:7315    fatal <general>: CAddonDll::Create - failed
  continued: pvr.nivra
2026-12-15 03:29:32.798 T:7315    debug <general>: AddOnLog: inputstream.ffmpegdirect: error in pvr.nivra stream
2026-12-15 03:29:32.799 T:7315    debug <general>: ------ Window Init (DialogNotification.xml) ------
2026-12-15 03:29:32.800 T:776     debug <CWebserver[18080]>: request received for /jsonrpc
"""


class KodiLogTest(unittest.TestCase):
    def setUp(self):
        fd, self.path = tempfile.mkstemp()
        with os.fdopen(fd, "w") as f:
            f.write(LOG)
        self.log = KodiLog(self.path)

    def tearDown(self):
        os.remove(self.path)

    def test_error_and_fatal_entries_naming_the_addon_are_found_including_continuations(self):
        errors = self.log.errors_naming("pvr.nivra")
        self.assertEqual(len(errors), 2, errors)
        self.assertIn("unable to connect", errors[0])
        self.assertIn("CAddonDll::Create", errors[1])

    def test_addon_messages_are_only_the_addons_own_lines(self):
        self.assertEqual(self.log.addon_messages("pvr.nivra"), [
            ("info", "pvr.nivra - Create starting Nivra PVR client..."),
            ("error", "pvr.nivra - Process - unable to connect to: x"),
            ("warning", "pvr.nivra - Load - slow")])

    def test_a_component_with_brackets_starts_an_entry_of_its_own(self):
        self.assertEqual(self.log.entries()[-2:], [
            ("debug", "------ Window Init (DialogNotification.xml) ------"),
            ("debug", "request received for /jsonrpc")])

    def test_missing_log_reads_as_empty(self):
        self.assertEqual(KodiLog(self.path + ".absent").entries(), [])


class ProfileTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.profile = Profile(os.path.join(self.tmp.name, "home"))
        self.profile.create(18080)

    def tearDown(self):
        self.tmp.cleanup()

    def test_addon_settings_round_trip_escapes_and_merges(self):
        self.profile.write_addon_settings("pvr.nivra", {
            "jellyfinServerAddress": "http://127.0.0.1:1/a?b=1&c=<2>", "isLoggedIn": False, "empty": ""})
        self.profile.write_addon_settings("pvr.nivra", {"isLoggedIn": True}, merge=True)
        self.assertEqual(self.profile.read_addon_settings("pvr.nivra"), {
            "jellyfinServerAddress": "http://127.0.0.1:1/a?b=1&c=<2>", "isLoggedIn": "true", "empty": ""})
        with open(self.profile.addon_settings_path("pvr.nivra")) as f:
            self.assertTrue(f.read().startswith('<settings version="2">'))

    def test_enable_addons_creates_kodis_schema_and_upserts(self):
        self.profile.enable_addons(home_addons=["pvr.nivra"], system_addons=["inputstream.ffmpegdirect"])
        self.profile.enable_addons(home_addons=["pvr.nivra"])
        con = sqlite3.connect(os.path.join(self.profile.userdata, "Database", "Addons33.db"))
        rows = sorted(con.execute("SELECT addonID, enabled, origin, disabledReason FROM installed"))
        version = con.execute("SELECT idVersion FROM version").fetchall()
        con.close()
        self.assertEqual(version, [(33,)])
        self.assertEqual(rows, [("inputstream.ffmpegdirect", 1, SYSTEM_ORIGIN, 0), ("pvr.nivra", 1, "", 0)])

    def test_guisettings_has_the_elements_without_which_kodi_drops_the_file(self):
        with open(os.path.join(self.profile.userdata, "guisettings.xml")) as f:
            text = f.read()
        for needed in ("<resolutions />", "<viewstates />", "<general />",
                       '<setting id="services.webserverport">18080</setting>'):
            self.assertIn(needed, text)


class DeviceIdShapeTest(unittest.TestCase):
    def test_shape(self):
        cases = [("0a1b2c3d-4e5f-4a6b-8c7d-0123456789ab", True),
                 ("0A1B2C3D-4E5F-4A6B-8C7D-0123456789AB", False),   # upper case
                 ("0a1b2c3d-4e5f-3a6b-8c7d-0123456789ab", False),   # not version 4
                 ("0a1b2c3d-4e5f-4a6b-7c7d-0123456789ab", False),   # wrong variant
                 ("0a1b2c3d4e5f4a6b8c7d0123456789ab", False), ("", False)]
        for value, ok in cases:
            self.assertEqual(bool(DEVICE_ID.match(value)), ok, value)


if __name__ == "__main__":
    unittest.main()
