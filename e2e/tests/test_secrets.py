# SPDX-License-Identifier: GPL-2.0-or-later
"""The check that no secret of the fake server reaches kodi.log: what it finds and how it reports
it, and that it cannot pass for want of secrets, also across a restart of the server (which
forgets what it issued). No Kodi and no root needed."""
import unittest
from types import SimpleNamespace

from harness.secrets import leaks, none_in_kodi_log
from tests.test_server import TOKEN, ServerFixture, free_port

PASSWORD = "quayside lantern 58"
OTHER_TOKEN = "0123456789abcdef0123456789abcdef"

LOG = f"""\
2026-12-15 03:29:32.794 T:7361     info <general>: AddOnLog: pvr.nivra: pvr.nivra - ConnectionEstablished Connecting to Jellyfin at http://127.0.0.1:18096
2026-12-15 03:29:33.001 T:7361     info <general>: AddOnLog: pvr.nivra: pvr.nivra - Authenticate - token {TOKEN} accepted
2026-12-15 03:29:34.120 T:7400    debug <general>: CCurlFile::Open(0x7f) http://127.0.0.1:18096/videos/a/stream.ts?api_key={OTHER_TOKEN}
2026-12-15 03:29:34.300 T:7400    error <general>: CCurlFile::Open - http://127.0.0.1:18096/login?pw=quayside%20lantern%2058 Failed with code 401
2026-12-15 03:29:34.400 T:7400    debug <general>: form: user=viewer&pw=quayside+lantern+58
2026-12-15 03:29:34.500 T:7400    debug <general>: ------ Window Init (DialogNotification.xml) ------
"""  # noqa: E501 (kodi.log's lines as Kodi writes them)


def check(log_text, secrets):
    ctx = SimpleNamespace(server=SimpleNamespace(secrets=lambda: set(secrets)),
                          log=SimpleNamespace(text=lambda: log_text))
    return none_in_kodi_log(ctx)


class LeaksTest(unittest.TestCase):
    def test_finds_secrets_as_written_and_url_encoded_in_any_line_and_masks_them(self):
        found = leaks(LOG, [TOKEN, OTHER_TOKEN, PASSWORD])
        self.assertEqual(len(found), 4, found)
        self.assertTrue(found[0].endswith("AddOnLog: pvr.nivra: pvr.nivra - Authenticate - token e2e0... accepted"))
        self.assertTrue(found[1].endswith(
            "CCurlFile::Open(0x7f) http://127.0.0.1:18096/videos/a/stream.ts?api_key=0123..."))
        self.assertTrue(found[2].endswith("/login?pw=quay... Failed with code 401"))
        self.assertTrue(found[3].endswith("form: user=viewer&pw=quay..."))
        for secret in (TOKEN, OTHER_TOKEN, PASSWORD, "quayside%20lantern%2058", "quayside+lantern+58"):
            self.assertNotIn(secret, "\n".join(found))

    def test_a_clean_log_or_an_empty_secret_finds_nothing(self):
        self.assertEqual(leaks(LOG, ["", "e2e1e2e1e2e1e2e1"]), [])

    def test_the_check_fails_on_a_leak_and_when_there_is_no_secret_to_look_for(self):
        ok, detail = check(LOG, {TOKEN})
        self.assertFalse(ok)
        self.assertIn("token e2e0... accepted", detail)
        ok, detail = check(LOG, {PASSWORD})
        self.assertFalse(ok)
        self.assertIn("pw=quay...", detail)
        self.assertTrue(check(LOG, {"e2e1e2e1e2e1e2e1"})[0])
        ok, detail = check(LOG, set())
        self.assertFalse(ok)
        self.assertIn("no secrets", detail)


class KodiDebugLineTest(unittest.TestCase):
    """Kodi writes the header part of the stream URLs it opens into its debug lines: only there is a
    secret excused."""

    HEADER = f"|Authorization=MediaBrowser%20Token%3d%22{OTHER_TOKEN}%22"

    def test_a_secret_in_a_debug_line_of_kodis_is_excused(self):
        line = f"2026-12-15 03:29:34.120 T:7400    debug <general>: CFileCache::Open - <http://h/a.ts{self.HEADER}>"
        self.assertTrue(check(line, {OTHER_TOKEN})[0])

    def test_the_same_secret_above_debug_in_any_form_or_in_the_addons_line_fails(self):
        prefix = "2026-12-15 03:29:34.120 T:7400 "
        for line in (f"{prefix}    info <general>: VideoPlayer::OpenFile: http://h/a.ts{self.HEADER}",
                     f"{prefix} warning <general>: Input #0, mpegts, from 'http://h/a.ts?ApiKey={OTHER_TOKEN}':",
                     f"{prefix}   error <general>: CCurlFile::Open - http://h/a.ts?api_key={OTHER_TOKEN}",
                     f"{prefix}   debug <general>: AddOnLog: pvr.nivra: pvr.nivra - playing {OTHER_TOKEN}",
                     f"a continuation line without a level: {OTHER_TOKEN}"):
            with self.subTest(line=line):
                ok, detail = check(line, {OTHER_TOKEN})
                self.assertFalse(ok)
                self.assertNotIn(OTHER_TOKEN, detail)


class ServerSecretsTest(ServerFixture, unittest.TestCase):
    def test_what_a_start_issued_is_still_known_after_a_restart(self):
        self.server.start()
        issued = self.server.control("/tokens", {"user": "viewer"})["token"]
        self.server.restart()
        self.assertTrue({TOKEN, PASSWORD, issued} <= self.server.secrets())
        self.assertNotIn(issued, self.server.control("/secrets")["all"])   # the server forgot it

    def test_secrets_that_could_not_be_read_before_a_stop_fail_the_check(self):
        self.server.start()
        self.server.control_port = free_port()   # the control port no longer answers
        self.server.stop()
        with self.assertRaisesRegex(RuntimeError, "could not be read"):
            self.server.secrets()


if __name__ == "__main__":
    unittest.main()
