# SPDX-License-Identifier: GPL-2.0-or-later
"""Processes the harness starts, each recorded in a pid file so that nothing outlives a run.

Every process gets its own session (a Ctrl-C on the terminal reaches only the harness, which
then stops Kodi before the X server and the sound server) and is sent SIGTERM if the harness
itself dies. The pid file holds "PID STARTTIME" (field 22 of /proc/PID/stat), so e2e/run's
last-resort clean-up only ever signals the very process that was started, never a reused pid.
"""
import ctypes
import os
import signal
import subprocess
import time

_PR_SET_PDEATHSIG = 1

STARTED = []   # every Managed started in this process, in start order


def _die_with_parent():
    try:
        ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)
    except OSError:
        pass


def start_time(pid):
    """Start time of a live, non-zombie process in clock ticks since boot; None otherwise."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return None if fields[0] == "Z" else fields[19]


class Managed:
    """One started process: its argv, environment, output file and pid file."""

    def __init__(self, name, argv, env, output, piddir, pass_fds=(), append=False):
        self.name = name
        self.append = append   # keep earlier output in the file when started again
        self.argv = list(argv)
        self.env = env
        self.output = output
        self.pidfile = os.path.join(piddir, name + ".pid")
        self.pass_fds = tuple(pass_fds)
        self.proc = None

    def start(self):
        with open(self.output, "ab" if self.append else "wb") as out:
            self.proc = subprocess.Popen(self.argv, env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                         stderr=subprocess.STDOUT, pass_fds=self.pass_fds,
                                         start_new_session=True, preexec_fn=_die_with_parent)
        with open(self.pidfile, "w") as f:
            f.write(f"{self.proc.pid} {start_time(self.proc.pid) or 0}\n")
        if self not in STARTED:
            STARTED.append(self)
        return self

    @property
    def pid(self):
        return self.proc.pid if self.proc else None

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def wait(self, timeout):
        """Exit status once the process has ended within timeout seconds, else None."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self, term_wait=5.0):
        """SIGTERM, then SIGKILL after term_wait seconds. Returns how it ended, for the report."""
        if self.proc is None:
            return "never started"
        how = f"had exited ({self.proc.returncode})" if self.proc.poll() is not None else None
        if how is None:
            self.proc.send_signal(signal.SIGTERM)
            code = self.wait(term_wait)
            if code is None:
                self.proc.kill()
                self.proc.wait()
                how = "killed after SIGTERM was ignored"
            else:
                how = f"stopped by SIGTERM ({code})"
        try:
            os.remove(self.pidfile)
        except FileNotFoundError:
            pass
        return how


def stop_all():
    """Stop whatever is still running, last started first (Kodi before its X server)."""
    for p in reversed(STARTED):
        if p.running():
            p.stop()


def wait_until(pred, timeout, interval=0.1):
    """Poll pred() until it is truthy; its last value (falsy on time-out)."""
    end = time.monotonic() + timeout
    while True:
        value = pred()
        if value or time.monotonic() >= end:
            return value
        time.sleep(interval)
