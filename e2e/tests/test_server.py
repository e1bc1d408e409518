# SPDX-License-Identifier: GPL-2.0-or-later
"""The harness's wrapper around the real fake server (fakeserver/fake_jellyfin.py): a phase that
stops and starts the server relies on the restart binding the same ports at once, and the
expired-token phase on revocation through the control API. No Kodi and no root needed."""
import os
import shutil
import socket
import tempfile
import unittest
import urllib.error
import urllib.request

from harness.procs import stop_all
from harness.server import ControlError, FakeJellyfin

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "fakeserver", "fake_jellyfin.py")
SCENARIO = os.path.join(ROOT, "e2e", "scenarios", "livetv.json")
TOKEN = "e2e0e2e0e2e0e2e0e2e0e2e0e2e0e2e0"
USER = "5e1f0a2b3c4d4e5f8a9b0c1d2e3f4a5b"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url, token=None):
    headers = {"Authorization": f'MediaBrowser Token="{token}"'} if token else {}
    try:
        with urllib.request.urlopen(urllib.request.Request(url, headers=headers), timeout=10) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


class ServerFixture:
    """A fake server in a folder of its own, on free ports, stopped and removed after each test."""

    def setUp(self):
        self.work = tempfile.mkdtemp()
        os.makedirs(os.path.join(self.work, "pids"))
        self.server = FakeJellyfin(SCRIPT, self.work, os.path.join(self.work, "pids"), scenario=SCENARIO,
                                   port=free_port(), control_port=free_port())

    def tearDown(self):
        stop_all()
        shutil.rmtree(self.work)


class FakeServerTest(ServerFixture, unittest.TestCase):
    def test_restart_binds_the_same_ports_at_once_while_old_connections_linger(self):
        self.server.start()
        # a connection the server closes first leaves the server's side in TIME_WAIT
        with socket.create_connection(("127.0.0.1", self.server.port)) as s:
            s.sendall(b"GET /System/Ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            while s.recv(4096):
                pass
        self.assertEqual(self.server.control("/health")["port"], self.server.port)
        self.server.restart()
        self.assertEqual(get(self.server.url + "/System/Ping")[0], 200)
        self.assertEqual(self.server.control("/health")["controlPort"], self.server.control_port)
        with open(self.server.output) as f:   # both runs' output is kept
            self.assertEqual(f.read().count("--- start "), 2)

    def test_stopped_server_refuses_connections(self):
        self.server.start()
        self.server.stop()
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", self.server.port), timeout=2).close()

    def test_revoked_token_is_refused_and_the_request_log_shows_it(self):
        self.server.start()
        self.assertEqual(get(f"{self.server.url}/Users/{USER}", TOKEN)[0], 200)
        self.assertEqual(self.server.revoke(TOKEN), {"revoked": 1})
        self.assertEqual(get(f"{self.server.url}/Users/{USER}", TOKEN)[0], 401)
        statuses = [r["status"] for r in self.server.requests(path="/Users/*")]
        self.assertEqual(statuses, [200, 401])

    def test_control_errors_carry_the_servers_message(self):
        self.server.start()
        with self.assertRaisesRegex(ControlError, "404"):
            self.server.control("/tokens/revoke", {"user": "nobody"})

    def test_a_server_that_cannot_start_is_reported_with_its_output(self):
        self.server.scenario = os.path.join(self.work, "missing.json")
        with self.assertRaisesRegex(RuntimeError, "did not start"):
            self.server.start(timeout=10)


if __name__ == "__main__":
    unittest.main()
