# SPDX-License-Identifier: GPL-2.0-or-later
"""Kodi and what it needs to run headless: a PulseAudio null sink, an Xvfb screen, kodi.bin
itself, its JSON-RPC endpoint and its log. Everything here runs inside the harness's private
network namespace, so the fixed loopback port cannot clash with anything else on the machine.
"""
import json
import os
import re
import select
import shutil
import subprocess
import time
import urllib.error
import urllib.request

from harness.procs import Managed, wait_until

KODI_BIN = "/usr/lib/x86_64-linux-gnu/kodi/kodi.bin"
JSONRPC_PORT = 18080


class RpcError(Exception):
    pass


class WaitTimeout(Exception):
    pass


def wait_for(fn, timeout, what, interval=0.25):
    """Call fn() until it returns something truthy and return that. Exceptions count as "not
    yet". On time-out raise WaitTimeout naming what was awaited and the last answer seen."""
    end = time.monotonic() + timeout
    last = None
    while True:
        try:
            last = fn()
            if last:
                return last
        except (RpcError, OSError, ValueError, KeyError, TypeError) as e:
            last = e
        if time.monotonic() >= end:
            raise WaitTimeout(f"no {what} within {timeout:g} s (last: {last!r:.600})")
        time.sleep(interval)


class JsonRpc:
    """Kodi's JSON-RPC over HTTP; call() returns "result" or raises RpcError."""

    def __init__(self, port=JSONRPC_PORT):
        self.url = f"http://127.0.0.1:{port}/jsonrpc"
        self._id = 0

    def call(self, method, params=None, timeout=15):
        self._id += 1
        body = {"jsonrpc": "2.0", "method": method, "id": self._id}
        if params is not None:
            body["params"] = params
        req = urllib.request.Request(self.url, json.dumps(body).encode(), {"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=timeout) as r:
            reply = json.loads(r.read())
        if "error" in reply:
            raise RpcError(f"{method}: {reply['error']}")
        return reply["result"]

    def ping(self):
        try:
            return self.call("JSONRPC.Ping", timeout=1) == "pong"
        except (OSError, ValueError, RpcError):
            return False


class Audio:
    """PulseAudio with nothing but a null sink on a private socket. Without a sink Kodi starts
    about 6 s later and logs errors; ALSA's null device does not pace playback in real time."""

    def __init__(self, workdir, piddir, logdir):
        self.runtime = os.path.join(workdir, "xdg")
        self.socket = os.path.join(self.runtime, "pulse-native")
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": workdir, "XDG_RUNTIME_DIR": self.runtime}
        self.proc = Managed("pulseaudio", [
            "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
            f"--log-target=file:{os.path.join(logdir, 'pulse.log')}",
            "-L", "module-null-sink sink_name=nullsink",
            "-L", f"module-native-protocol-unix socket={self.socket} auth-anonymous=1",
        ], env, os.path.join(logdir, "pulse.out"), piddir)

    def start(self, timeout=10):
        self.proc.start()
        if not wait_until(lambda: os.path.exists(self.socket) or not self.proc.running(), timeout) \
                or not self.proc.running():
            raise RuntimeError("PulseAudio did not open its socket (see pulse.log)")
        return self

    def env(self):
        return {"XDG_RUNTIME_DIR": self.runtime, "KODI_AE_SINK": "PULSE", "PULSE_SERVER": "unix:" + self.socket}


class Display:
    """Xvfb with GLX through Mesa's software renderer; it picks a free display itself."""

    def __init__(self, piddir, logdir, geometry="1280x720x24"):
        self.piddir, self.logdir, self.geometry = piddir, logdir, geometry
        self.proc = None
        self.display = None

    def start(self, timeout=10):
        rfd, wfd = os.pipe()
        try:
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
            self.proc = Managed("xvfb", ["Xvfb", "-displayfd", str(wfd), "-screen", "0", self.geometry,
                                         "-nolisten", "tcp", "-noreset"],
                                env, os.path.join(self.logdir, "xvfb.log"), self.piddir, pass_fds=(wfd,)).start()
            os.close(wfd)
            wfd = None
            number = b""
            end = time.monotonic() + timeout
            while not number.endswith(b"\n") and time.monotonic() < end:
                if select.select([rfd], [], [], 0.2)[0]:
                    chunk = os.read(rfd, 16)
                    if not chunk:
                        break
                    number += chunk
        finally:
            os.close(rfd)
            if wfd is not None:
                os.close(wfd)
        if not number.strip().isdigit():
            raise RuntimeError("Xvfb did not report a display number (see xvfb.log)")
        self.display = ":" + number.decode().strip()
        return self

    def env(self):
        return {"DISPLAY": self.display}


def screenshot(display, path, timeout=20):
    """Saves what the Xvfb screen shows as a PNG (ffmpeg's x11grab); returns path. Raises
    RuntimeError when ffmpeg fails."""
    width, height = display.geometry.split("x")[:2]
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    run = subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", f"{width}x{height}",
                          "-i", display.display, "-frames:v", "1", path],
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                         env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")})
    if run.returncode != 0 or not os.path.exists(path):
        raise RuntimeError(f"ffmpeg could not grab {display.display}: {run.stderr.decode(errors='replace')[-400:]}")
    return path


class KodiLog:
    """kodi.log of one Kodi start (Kodi moves the previous one to kodi.old.log)."""

    # the component may have brackets: "<general>", "<CWebserver[18080]>"
    LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+ T:\d+\s+(\w+) <([^>]*)>: ?(.*)$")

    def __init__(self, path):
        self.path = path

    def text(self):
        try:
            with open(self.path, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def entries(self):
        """(level, message) per log line; continuation lines belong to the entry before."""
        out = []
        for line in self.text().splitlines():
            m = self.LINE.match(line)
            if m:
                out.append([m.group(1).lower(), m.group(3)])
            elif out:
                out[-1][1] += "\n" + line
        return [tuple(e) for e in out]

    def addon_messages(self, addon_id):
        """Messages the add-on itself logged (Kodi writes them as "AddOnLog: <id>: ...")."""
        prefix = f"AddOnLog: {addon_id}: "
        return [(lvl, msg[len(prefix):]) for lvl, msg in self.entries() if msg.startswith(prefix)]

    def errors_naming(self, word):
        """Error and fatal entries whose text names word, whoever logged them."""
        return [msg for lvl, msg in self.entries() if lvl in ("error", "fatal") and word in msg]


class Kodi:
    """kodi.bin started directly (the /usr/bin/kodi wrapper restarts on exit code 65 and hides
    the real pid) with the profile's home as HOME, on the given screen and sound server. With a
    root, the Kodi installed in that Debian root runs chrooted there (e2e/run has mounted the
    scratch folder at its own path inside, so the profile's paths read the same)."""

    def __init__(self, profile, display, audio, piddir, debug=True, root=None):
        self.profile = profile
        self.display = display
        self.rpc = JsonRpc(JSONRPC_PORT)
        self.log = KodiLog(profile.kodi_log)
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": profile.home,
            # the wrapper's settings; locale variables stay unset as the wrapper leaves them
            "MALLOC_MMAP_THRESHOLD_": "131072",
            "LIBGL_ALWAYS_SOFTWARE": "1",
        }
        env.update(display.env())
        env.update(audio.env())
        argv = (["chroot", root] if root else []) + [KODI_BIN, "--windowing=x11"] + (["--debug"] if debug else [])
        self.stdout = os.path.join(profile.home, "kodi.stdout")
        self.proc = Managed("kodi", argv, env, self.stdout, piddir)
        self.launched = None   # time.monotonic() when kodi.bin was started

    def start(self, timeout=60):
        """Start Kodi and wait until JSON-RPC answers; the seconds that took. Kodi 20.1 under Xvfb
        now and then crashes while it builds its first window, before it has loaded any binary
        add-on (measured: SIGSEGV after "Running the application..."); such a start, which no
        add-on's code took part in, is said and tried once more, its log kept beside."""
        t0 = self.launched = time.monotonic()
        if not self._launch(t0, timeout, may_retry=True):
            shutil.copy(self.log.path, self.log.path + ".crashed-start")
            print(f"note: kodi.bin ended by signal {-self.proc.proc.returncode} before JSON-RPC answered and "
                  "before it loaded any binary add-on; started once more")
            self._launch(t0, timeout, may_retry=False)
        return time.monotonic() - t0

    def _launch(self, t0, timeout, may_retry):
        """Starts kodi.bin and waits until JSON-RPC answers: True then. False when may_retry and
        Kodi crashed before it loaded any binary add-on; every other failure raises."""
        self.proc.start()
        while not self.rpc.ping():
            if not self.proc.running():
                code = self.proc.proc.returncode
                if may_retry and code < 0 and "SECTION:LoadDLL(" not in self.log.text():
                    self.proc.stop()
                    return False
                raise RuntimeError(f"kodi.bin exited with status {code} before JSON-RPC "
                                   "answered (see kodi.log and kodi.stdout)")
            if time.monotonic() - t0 > timeout:
                raise RuntimeError(f"JSON-RPC did not answer within {timeout} s (see kodi.log)")
            time.sleep(0.1)
        return True

    def stop(self, quit_wait=20.0):
        """Application.Quit, then SIGTERM/SIGKILL by pid. Returns (clean, seconds, how): clean
        means Kodi ended by itself within quit_wait seconds with exit status 0."""
        if not self.proc.running():
            how = self.proc.stop()
            return False, 0.0, how
        t0 = time.monotonic()
        try:
            self.rpc.call("Application.Quit", timeout=3)
        except (OSError, ValueError, RpcError):
            pass
        code = self.proc.wait(quit_wait)
        seconds = time.monotonic() - t0
        if code is None:
            return False, seconds, f"still running {quit_wait:g} s after Application.Quit; " + self.proc.stop()
        self.proc.stop()
        return code == 0, seconds, f"exited with status {code}"

    def save_artefacts(self, dest):
        os.makedirs(dest, exist_ok=True)
        for src in (self.profile.kodi_log, self.stdout):
            if os.path.exists(src):
                shutil.copy(src, dest)
        crashed = self.profile.kodi_log + ".crashed-start"
        if os.path.exists(crashed):   # this phase's only
            shutil.move(crashed, dest)
