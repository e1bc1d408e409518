# SPDX-License-Identifier: GPL-2.0-or-later
"""The demo: the real Kodi with the add-on signed in to the fake server's demo scenario, inside
the private network namespace that e2e/run made (e2e/run --demo). Prints what a user sees
(channels, groups, now and next in the guide, recordings, timers), saves screenshots of Kodi's
TV channel and guide windows, plays the first channel for a few seconds (with a screenshot of
the picture), then stops everything, or with --keep-running waits for Ctrl-C.
"""
import argparse
import datetime
import json
import os
import signal
import sys
import time

from harness.kodi import JSONRPC_PORT, Audio, Display, Kodi, screenshot, wait_for
from harness.main import FAKE_SERVER, ROOT, Interrupted, _on_signal
from harness.phase import ADDON_ID
from harness.procs import stop_all
from harness.profile import Profile
from harness.server import FakeJellyfin

SCENARIO = os.path.join(ROOT, "fakeserver", "scenarios", "demo.json")
# the scenario's user "demo", who signed in earlier and holds this token
SETTINGS = {"jellyfinServerAddress": "{server}", "isLoggedIn": True,
            "jellyfinAccessToken": "d0d0cafed0d0cafed0d0cafed0d0cafe",
            "jellyfinUserId": "6a1b9d3e2c7f48b0a5e4d3c2b1a09f87", "jellyfinDisplayUsername": "demo",
            "deviceId": "demo-kodi-device", "connectioncheckinterval": 10}


def say(text=""):
    print(text, flush=True)


def local(utc_text, form="%H:%M"):
    """JSON-RPC's UTC "YYYY-MM-DD HH:MM:SS" in local time ("HH:MM" unless form says otherwise)."""
    if not utc_text:
        return "?"
    t = datetime.datetime.strptime(utc_text, "%Y-%m-%d %H:%M:%S").replace(tzinfo=datetime.timezone.utc)
    return t.astimezone().strftime(form)


def number(c):
    return f"{c['channelnumber']}.{c['subchannelnumber']}" if c.get("subchannelnumber") else str(c["channelnumber"])


def programme(b):
    if not b:
        return "(nothing in the guide)"
    title = b.get("title") or b.get("label")
    if b.get("episodename"):
        title += f" - {b['episodename']}"
    genre = f" [{', '.join(b['genre'])}]" if b.get("genre") else ""
    return f"{local(b.get('starttime'))}-{local(b.get('endtime'))}  {title}{genre}"


class Demo:
    def __init__(self, args):
        self.args = args
        self.piddir = os.path.join(args.work, "pids")
        os.makedirs(self.piddir, exist_ok=True)
        os.makedirs(args.out, exist_ok=True)
        self.profile = Profile(os.path.join(args.work, "home"))
        self.kodi = None
        self.server = None
        self.display = None

    def call(self, method, params=None):
        return self.kodi.rpc.call(method, params)

    def start(self):
        t0 = time.monotonic()
        audio = Audio(self.args.work, self.piddir, self.args.out).start()
        self.display = Display(self.piddir, self.args.out).start()
        self.server = FakeJellyfin(FAKE_SERVER, self.args.work, self.piddir, scenario=SCENARIO).start()
        with open(SCENARIO) as f:   # with real media, so that a channel plays
            self.server.control("/scenario", {**json.load(f), "media": {"generated": True}})
        self.profile.create(JSONRPC_PORT)
        self.profile.install_addon(os.path.join(self.args.addon_dir, ADDON_ID))
        self.profile.enable_addons(home_addons=[ADDON_ID], system_addons=["inputstream.ffmpegdirect"])
        self.profile.write_addon_settings(ADDON_ID, {k: v.replace("{server}", self.server.url) if isinstance(v, str)
                                                     else v for k, v in SETTINGS.items()})
        self.kodi = Kodi(self.profile, self.display, audio, self.piddir, root=self.args.kodi_root)
        self.kodi.start(60)
        say(f"Kodi is up ({time.monotonic() - t0:.1f} s); waiting for the add-on's channels and guide...")

    def channels(self):
        return self.call("PVR.GetChannels", {"channelgroupid": "alltv", "properties": [
            "channelnumber", "subchannelnumber", "broadcastnow", "broadcastnext"]})["channels"]

    def wait_until_loaded(self):
        """Channels listed and, for every channel with a guide on the server, now and next known."""
        with_guide = len({p["channelId"] for p in self.server.control("/programmes")})
        wait_for(lambda: len(self.channels()) > 0, 60, "channels in Kodi")

        def guide_loaded():
            chans = self.channels()
            return len([c for c in chans if c.get("broadcastnow") and c.get("broadcastnext")]) >= \
                min(with_guide, len(chans))
        try:
            wait_for(guide_loaded, 60, "the guide in Kodi")
        except Exception as e:  # noqa: BLE001 - show what there is
            say(f"(the guide is not complete: {e})")

    def show(self):
        server = self.server.control("/server")
        say()
        say(f"Server: {server.get('name')} (fake Jellyfin {server.get('version')}) at {self.server.url}, user demo")
        events = self.event_log()
        if events:
            say(f"Kodi's event log, newest first: {'; '.join(f'{t}: {d}' for t, d in events[:3])}")
        chans = self.channels()
        say()
        say(f"TV channels ({len(chans)}), with what is on now and next (times local):")
        for c in chans:
            say(f"  {number(c):>6}  {c['label']}")
            say(f"          now   {programme(c.get('broadcastnow'))}")
            say(f"          next  {programme(c.get('broadcastnext'))}")
        radio = self.call("PVR.GetChannels", {"channelgroupid": "allradio"})["channels"] \
            if self.has_radio() else []
        if radio:
            say(f"Radio channels ({len(radio)}): {', '.join(c['label'] for c in radio)}")
        say()
        say("Channel groups:")
        for g in self.call("PVR.GetChannelGroups", {"channeltype": "tv"})["channelgroups"]:
            members = self.call("PVR.GetChannelGroupDetails", {"channelgroupid": g["channelgroupid"]})
            say(f"  {g['label']}: {', '.join(c['label'] for c in members['channelgroupdetails']['channels'])}")
        say()
        self.show_recordings_and_timers()

    def has_radio(self):
        try:
            return bool(self.call("PVR.GetChannelGroups", {"channeltype": "radio"})["channelgroups"])
        except Exception:  # noqa: BLE001
            return False

    def show_recordings_and_timers(self):
        try:
            recordings = self.call("PVR.GetRecordings", {"properties": [
                "title", "channel", "starttime", "runtime", "isdeleted"]})["recordings"]
        except Exception as e:  # noqa: BLE001
            recordings, why = [], f" ({e})"
        else:
            why = ""
        say(f"Recordings ({len(recordings)}){why}:")
        for r in recordings:
            minutes = round((r.get("runtime") or 0) / 60)
            channel = f"{r['channel']}, " if r.get("channel") else ""
            say(f"  {r.get('title') or r['label']}  ({channel}{local(r.get('starttime'), '%Y-%m-%d %H:%M')}, "
                f"{minutes} min)")
        try:
            timers = self.call("PVR.GetTimers", {"properties": ["title", "starttime", "endtime", "state",
                                                                "istimerrule", "channelid"]})["timers"]
        except Exception as e:  # noqa: BLE001
            timers, why = [], f" ({e})"
        else:
            why = ""
        say(f"Timers ({len(timers)}){why}:")
        for t in timers:
            when = "series rule" if t.get("istimerrule") else \
                f"{local(t.get('starttime'))}-{local(t.get('endtime'))}"
            say(f"  {t.get('title') or t['label']}  ({when}, {t.get('state')})")

    def play_a_channel(self):
        """Plays the first TV channel for a few seconds: how far the player's time moved against
        the wall clock, the picture, and a screenshot of it."""
        chan = self.channels()[0]
        self.call("Player.Open", {"item": {"channelid": chan["channelid"]}})
        try:
            player = wait_for(lambda: self.call("Player.GetActivePlayers"), 30, "a player")[0]["playerid"]

            def seconds():
                t = self.call("Player.GetProperties", {"playerid": player, "properties": ["time"]})["time"]
                return t["hours"] * 3600 + t["minutes"] * 60 + t["seconds"] + t["milliseconds"] / 1000
            first = seconds()
            wait_for(lambda: seconds() > first, 30, "the picture to move")
            wall0, time0 = time.monotonic(), seconds()
            time.sleep(6)
            advanced, wall = seconds() - time0, time.monotonic() - wall0
            video = self.call("Player.GetProperties", {"playerid": player, "properties": [
                "currentvideostream"]}).get("currentvideostream") or {}
            say(f"Played {chan['label']}: {advanced:.1f} s of player time in {wall:.1f} s, "
                f"{video.get('codec')} {video.get('width')}x{video.get('height')}")
            return screenshot(self.display, os.path.join(self.args.out, "playing.png"))
        finally:
            for p in self.call("Player.GetActivePlayers"):
                self.call("Player.Stop", {"playerid": p["playerid"]})

    def event_log(self):
        """[(title, description)] of Kodi's event log window, newest first."""
        try:
            self.call("GUI.ActivateWindow", {"window": "eventlog"})
            count = wait_for(lambda: int(self.call("XBMC.GetInfoLabels", {"labels": ["Container.NumItems"]})
                                         ["Container.NumItems"] or 0), 10, "event log")
            labels = [f"Container.ListItemAbsolute({i}).{f}" for i in range(min(count, 5))
                      for f in ("Label", "Property(Event.Description)")]
            info = self.call("XBMC.GetInfoLabels", {"labels": labels})
            return [(info[f"Container.ListItemAbsolute({i}).Label"],
                     info[f"Container.ListItemAbsolute({i}).Property(Event.Description)"])
                    for i in range(min(count, 5))]
        except Exception:  # noqa: BLE001
            return []

    def screenshots(self):
        saved = []
        for window, name in (("tvchannels", "tv-channels"), ("tvguide", "tv-guide")):
            self.call("GUI.ActivateWindow", {"window": window})
            wait_for(lambda: self.call("XBMC.GetInfoBooleans", {"booleans": [f"Window.IsActive({window})"]})
                     [f"Window.IsActive({window})"], 15, f"the {window} window")
            time.sleep(4)   # let the list and the guide grid load and the opening animation end
            saved.append(screenshot(self.display, os.path.join(self.args.out, name + ".png")))
        return saved

    def stop(self):
        if self.kodi is not None:
            clean, seconds, how = self.kodi.stop()
            say(f"Kodi stopped ({how}, {seconds:.1f} s)")
        if self.server is not None:
            self.server.stop()


def parse_args(argv):
    ap = argparse.ArgumentParser(prog="e2e/run --demo")
    ap.add_argument("--addon-dir", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--keep-running", action="store_true")
    ap.add_argument("--kodi-root", help="Debian root whose Kodi runs chrooted")
    return ap.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, _on_signal)
    demo = Demo(args)
    status = 0
    try:
        demo.start()
        demo.wait_until_loaded()
        demo.show()
        for path in demo.screenshots():
            say(f"Screenshot: {path}")
        say(f"Screenshot: {demo.play_a_channel()}")
        demo.call("GUI.ActivateWindow", {"window": "tvguide"})
        if args.keep_running:
            pid = os.getpid()
            say()
            say("Kodi and the fake server keep running in the demo's private network namespace.")
            say("Reach Kodi's JSON-RPC from another terminal, for example:")
            say(f"  nsenter --net=/proc/{pid}/ns/net curl -s -H 'Content-Type: application/json' "
                f"-d '{{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"PVR.GetChannels\",\"params\":"
                f"{{\"channelgroupid\":\"alltv\"}}}}' http://127.0.0.1:{JSONRPC_PORT}/jsonrpc")
            say(f"The fake server: {demo.server.url} (control port {demo.server.control_port}), Kodi's screen: "
                f"DISPLAY={demo.display.display} inside the namespace.")
            say(f"Press Ctrl-C here (or: kill {pid}) to stop everything.")
            while demo.kodi.proc.running():
                time.sleep(1)
            say("Kodi has exited.")
    except Interrupted:
        say()
        say("stopping...")
    except Exception as e:  # noqa: BLE001 - a demo that fails says why and still cleans up
        say(f"demo failed: {type(e).__name__}: {e}")
        status = 1
    finally:
        for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(s, signal.SIG_IGN)
        try:
            demo.stop()
        finally:
            stop_all()
    say(f"Output folder: {args.out} (screenshots, kodi.log)")
    if demo.kodi is not None:
        demo.kodi.save_artefacts(args.out)
    return status


if __name__ == "__main__":
    sys.exit(main())
