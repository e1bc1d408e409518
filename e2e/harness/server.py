# SPDX-License-Identifier: GPL-2.0-or-later
"""The fake Jellyfin server (fakeserver/fake_jellyfin.py) as a phase uses it: started inside the
namespace on 127.0.0.1 before Kodi, stoppable and restartable from a check (to make the
server vanish and come back), with its control API for scenario changes."""
import json
import os
import sys
import time
import urllib.request

from harness.procs import Managed, wait_until

SERVER_PORT = 18096
CONTROL_PORT = 18097


class FakeJellyfin:
    def __init__(self, script, workdir, piddir, scenario=None, version="10.11",
                 port=SERVER_PORT, control_port=CONTROL_PORT):
        self.script, self.workdir, self.piddir = script, workdir, piddir
        self.scenario, self.version = scenario, version
        self.port, self.control_port = port, control_port
        self.port_file = os.path.join(workdir, "fake_jellyfin.port")
        self.output = os.path.join(workdir, "fake_jellyfin.out")
        self.proc = None

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def start(self, timeout=15):
        """Start it and wait until it has written its port file (it is listening then)."""
        if os.path.exists(self.port_file):
            os.remove(self.port_file)
        argv = [sys.executable, self.script, "--port", str(self.port), "--control-port", str(self.control_port),
                "--port-file", self.port_file, "--version", self.version]
        if self.scenario:
            argv += ["--scenario", self.scenario]
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "PYTHONDONTWRITEBYTECODE": "1"}
        self.proc = Managed("fake_jellyfin", argv, env, self.output, self.piddir).start()
        if not wait_until(lambda: os.path.exists(self.port_file) or not self.proc.running(), timeout) \
                or not self.proc.running():
            raise RuntimeError(f"fake Jellyfin server did not start (see {self.output})")
        return self

    def stop(self):
        return self.proc.stop() if self.proc else "never started"

    def restart(self, pause=0.0):
        """Stop, wait pause seconds (the server is gone meanwhile), start again on the same port."""
        self.stop()
        time.sleep(pause)
        return self.start()

    def control(self, path, body=None, timeout=10):
        """POST (with body) or GET the control API; the decoded JSON answer (None if empty)."""
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.control_port}{path}", data,
                                     {"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=timeout) as r:
            raw = r.read()
        return json.loads(raw) if raw else None
