# SPDX-License-Identifier: GPL-2.0-or-later
"""The fake Jellyfin server (fakeserver/fake_jellyfin.py) as a phase uses it: started inside the
namespace on 127.0.0.1 before Kodi, stoppable and restartable from a check (to make the
server vanish and come back), with its control API for scenario changes, token revocation,
faults and the request log.

The server binds its ports with SO_REUSEADDR, so a restart on the same ports works straight
away even while connections of the previous run linger in TIME_WAIT (checked by
e2e/tests/test_server.py)."""
import json
import os
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

from harness.procs import Managed, wait_until

SERVER_PORT = 18096
CONTROL_PORT = 18097


class ControlError(Exception):
    """The control API answered with an error status; the message has its {"error": ...}."""


class FakeJellyfin:
    def __init__(self, script, workdir, piddir, scenario=None, version=None,
                 port=SERVER_PORT, control_port=CONTROL_PORT, base_path="", start_timeout=20):
        self.script, self.workdir, self.piddir = script, workdir, piddir
        # The server's "Base URL" option ("/jellyfin"): every route and URL under it
        self.base_path = base_path
        # version None: the scenario's own ("server": {"version"}), else the server's default
        self.scenario, self.version = scenario, version
        self.port, self.control_port = port, control_port
        self.start_timeout = start_timeout   # seconds; a large scenario takes long to generate
        self.port_file = os.path.join(workdir, "fake_jellyfin.port")
        self.output = os.path.join(workdir, "fake_jellyfin.out")
        self.proc = None
        self.starts = 0
        self.issued = set()          # the secrets of every start so far
        self.unread = []             # why the secrets of a start could not be read before its stop

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}{self.base_path}"

    def argv(self):
        argv = [sys.executable, self.script, "--port", str(self.port), "--control-port", str(self.control_port),
                "--port-file", self.port_file]
        if self.version:
            argv += ["--version", self.version]
        if self.scenario:
            argv += ["--scenario", self.scenario]
        if self.base_path:
            argv += ["--base-path", self.base_path]
        return argv

    def start(self, timeout=None):
        """Start it and wait until it has written its port file (both ports listen then). The
        scenario is loaded afresh, so a restart forgets what the control API changed."""
        timeout = timeout or self.start_timeout
        if self.running():
            raise RuntimeError("fake Jellyfin server is already running")
        if os.path.exists(self.port_file):
            os.remove(self.port_file)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "PYTHONDONTWRITEBYTECODE": "1"}
        if self.proc is None:
            self.proc = Managed("fake_jellyfin", self.argv(), env, self.output, self.piddir, append=True)
        self.proc.argv = self.argv()   # a check may have changed the scenario for this start
        self.starts += 1
        with open(self.output, "a") as f:
            f.write(f"--- start {self.starts}: {' '.join(self.argv())}\n")
        self.proc.start()
        if not wait_until(lambda: os.path.exists(self.port_file) or not self.proc.running(), timeout) \
                or not self.proc.running():
            raise RuntimeError(f"fake Jellyfin server did not start (see {self.output}): "
                               f"{self.tail_of_output()}")
        with open(self.port_file) as f:
            ports = json.load(f)
        if (ports.get("port"), ports.get("controlPort")) != (self.port, self.control_port):
            raise RuntimeError(f"fake Jellyfin server listens on {ports}, not on {self.port}/{self.control_port}")
        return self

    def running(self):
        return self.proc is not None and self.proc.running()

    def stop(self):
        """Stop it by pid; what it issued is noted first (a start forgets it)."""
        if self.running():
            try:
                self.secrets()
            except (ControlError, OSError, ValueError) as e:
                self.unread.append(f"start {self.starts}: {e}")
        return self.proc.stop() if self.proc else "never started"

    def restart(self, pause=0.0):
        """Stop, wait pause seconds (the server is gone meanwhile), start again on the same port."""
        self.stop()
        time.sleep(pause)
        return self.start()

    def tail_of_output(self, lines=5):
        try:
            with open(self.output, errors="replace") as f:
                return " | ".join(f.read().splitlines()[-lines:])
        except FileNotFoundError:
            return "(no output)"

    def control(self, path, body=None, method=None, timeout=10):
        """The control API: GET without a body, POST with one (or the given method). Returns
        the decoded JSON answer (None if empty); an error status raises ControlError."""
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.control_port}{path}", data,
                                     {"Content-Type": "application/json"}, method=method)
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                raw = r.read()
        except urllib.error.HTTPError as e:
            raise ControlError(f"{req.get_method()} {path}: {e.code} {e.read().decode(errors='replace')}") from None
        return json.loads(raw) if raw else None

    def requests(self, path=None, method=None):
        """The request log of the Jellyfin port, optionally filtered by a path glob and method."""
        query = {k: v for k, v in (("path", path), ("method", method)) if v}
        return self.control("/requests" + ("?" + urllib.parse.urlencode(query) if query else ""))

    def revoke(self, token):
        return self.control("/tokens/revoke", {"token": token})

    def secrets(self):
        """Every token, password, Quick Connect secret and API key the server issued or knew, in
        this start and in the earlier ones. Raises ControlError or OSError when the running
        server cannot tell, RuntimeError when an earlier start could not."""
        if self.unread:
            raise RuntimeError("the secrets of a stopped run could not be read: " + "; ".join(self.unread))
        if self.running():
            self.issued.update(self.control("/secrets")["all"])
        return set(self.issued)
