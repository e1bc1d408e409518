# SPDX-License-Identifier: GPL-2.0-or-later
"""Phases and checks.

A phase is one Kodi start: it prepares the profile (fresh or the previous phase's), presets the
add-on's settings, optionally starts the fake Jellyfin server, starts Kodi, runs its checks in
order, stops Kodi and runs its after_quit checks (which see kodi.log and the profile as Kodi
left them, shut-down included; JSON-RPC is gone by then). A check is a function of the phase
context, named with @check("..."): it returns a bool or (bool, detail) and may raise (a raise is
a failure whose detail is the exception). Each check gives exactly one report line, so the count
stays the same from run to run whether or not things go wrong.
"""
import os
import re
from dataclasses import dataclass, field

from harness.kodi import screenshot, wait_for

ADDON_ID = "pvr.nivra"


class Check:
    def __init__(self, name, fn):
        self.name, self.fn = name, fn

    def __call__(self, ctx):
        return self.fn(ctx)


def check(name):
    """Decorator: turn fn(ctx) -> bool | (bool, detail) into a named check."""
    return lambda fn: Check(name, fn)


@dataclass
class Phase:
    name: str
    checks: list
    # Preset for userdata/addon_data/pvr.nivra/settings.xml before Kodi starts. None leaves the
    # file as it is (absent in a fresh profile). "{server}" in a value becomes the fake server's
    # base URL. With fresh_profile=False the values are merged into the previous phase's file.
    settings: dict = None
    fresh_profile: bool = True
    # Start the fake Jellyfin server before Kodi: None (no server) or its options, e.g.
    # {"scenario": "path/to/scenario.json"}. The checks reach it through ctx.server.
    server: dict = None
    # Checks run after the server has started and the settings are written, before Kodi starts
    # (no JSON-RPC yet): writing files into the profile, changing the server's state. If one
    # fails, the phase's other checks are reported as not run.
    prepare: list = field(default_factory=list)
    after_quit: list = field(default_factory=list)
    description: str = ""
    # False: the add-on is not copied into the profile; the phase installs it through Kodi.
    addon_installed: bool = True
    # Serve the add-on repository given with --repository over http while the phase runs (ctx.repository);
    # the phase is left out of a run without one.
    repository: bool = False
    # The served repository's Nivra PVR relabelled with this version in every Kodi release's folder:
    # a stand-in for a release that is already out, for a phase that installs it to be updated later.
    served_version: str = None
    # A Kodi upgrade on one profile: "from" runs the run's own Kodi, "to" the Kodi of --upgrade-root;
    # both are left out of a run without --upgrade-root.
    upgrade: str = None


class Context:
    """What a check sees: the phase, Kodi (ctx.rpc, ctx.log), the profile and the server."""

    def __init__(self, phase, kodi, profile, server=None, artefacts=None, repository=None):
        self.phase = phase
        self.repository = repository   # the served add-on repository (harness/repository.py)
        self.artefacts = artefacts   # the phase's artefacts folder (kodi.log lands there too)
        self.notes = {}              # what one check leaves for a later one of the same phase
        self.figures = []            # measurements a check reports, printed as notes after it
        self.kodi = kodi
        self.rpc = kodi.rpc
        self.log = kodi.log
        self.profile = profile
        self.server = server
        self.addon_id = ADDON_ID
        # the add-on's settings.xml as it was just before Kodi started
        self.settings_before_start = profile.read_addon_settings(ADDON_ID)

    def call(self, method, params=None, timeout=15):
        return self.rpc.call(method, params, timeout)

    def wait_for(self, fn, timeout, what):
        return wait_for(fn, timeout, what)

    def wait_for_log(self, pattern, timeout, what=None):
        """First kodi.log message matching the regular expression (raises WaitTimeout)."""
        rx = re.compile(pattern)
        return self.wait_for(lambda: next((m for _, m in self.log.entries() if rx.search(m)), None), timeout,
                             what or f"kodi.log line matching {pattern!r}")

    def addon_settings(self):
        return self.profile.read_addon_settings(self.addon_id)

    def screenshot(self, name):
        """Saves the screen as NAME.png in the phase's artefacts folder; returns its path."""
        os.makedirs(self.artefacts, exist_ok=True)
        return screenshot(self.kodi.display, os.path.join(self.artefacts, name + ".png"))
