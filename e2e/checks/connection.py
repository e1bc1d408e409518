# SPDX-License-Identifier: GPL-2.0-or-later
"""The add-on's connection to the server as the user sees it in Kodi.

Connection state: Kodi writes every state change the add-on reports into its event log
(Settings > System > Event log) as an entry titled with the add-on's name: "Server is
unreachable." (level error) and "Connection established" (level basic), each followed by the
server address; it also pops up the same text. JSON-RPC has no call for the event log, so the
checks open its window (GUI.ActivateWindow "eventlog") and read the list's items through
XBMC.GetInfoLabels, then return to the home window.

Notifications: JSON-RPC cannot read a notification's text either. Kodi (with --debug) logs
"------ Window Init (DialogNotification.xml) ------" each time its notification pop-up opens
and "Window Deinit" when it closes; "Window.IsVisible(notification)" tells whether it shows.
A notification queued while the pop-up is open does not reopen it (Kodi shows it in the open
pop-up and closes that only when its queue is empty), so "shown once" is checked across a failed
connection that comes after the pop-up has closed.
"""
import json
import os
import re
import time

from checks import livetv
from harness.phase import check

ADDON_NAME = "Nivra PVR"
UNREACHABLE = "Server is unreachable."
CONNECTED = "Connection established"
NOTIFICATION_OPENS = "------ Window Init (DialogNotification.xml) ------"
NOTIFICATION_CLOSES = "------ Window Deinit (DialogNotification.xml) ------"
AUTH_FAILED = re.compile(r"ConnectionEstablished - Authentication failed")
EVENT_LOG_ITEMS = 20


def event_log(ctx):
    """Kodi's event log as its window lists it: [(title, description, level)], newest first."""
    ctx.call("GUI.ActivateWindow", {"window": "eventlog"})
    try:
        def listed():
            info = ctx.call("XBMC.GetInfoLabels", {"labels": ["Container.NumItems", "Container.FolderPath"]})
            return info["Container.FolderPath"] == "events://" and info["Container.NumItems"].isdigit() \
                and int(info["Container.NumItems"]) > 0 and int(info["Container.NumItems"])
        count = min(ctx.wait_for(listed, 10, "the event log window's list"), EVENT_LOG_ITEMS)
        fields = ("Label", "Property(Event.Description)", "Property(Event.Level)")
        labels = [f"Container.ListItemAbsolute({i}).{f}" for i in range(count) for f in fields]
        info = ctx.call("XBMC.GetInfoLabels", {"labels": labels})
        return [tuple(info[f"Container.ListItemAbsolute({i}).{f}"] for f in fields) for i in range(count)]
    finally:
        ctx.call("GUI.ActivateWindow", {"window": "home"})


def addon_events(ctx, text):
    """The add-on's event log entries whose description starts with text."""
    return [e for e in event_log(ctx) if e[0] == ADDON_NAME and e[1].startswith(text)]


def wait_for_event(ctx, text, count, timeout):
    """Waits until the add-on has count entries starting with text; returns the event log."""
    last = {}

    def enough():
        last["log"] = event_log(ctx)
        return len([e for e in last["log"] if e[0] == ADDON_NAME and e[1].startswith(text)]) >= count
    try:
        ctx.wait_for(enough, timeout, f"{count} event(s) {text!r}")
    except Exception:  # noqa: BLE001 - the caller reports the log it saw
        return False, last.get("log")
    return True, last["log"]


def state_changes(ctx):
    """The add-on's own debug lines "connection state change (a -> b)", as (a, b)."""
    return [tuple(int(x) for x in m.groups()) for _, text in ctx.log.addon_messages(ctx.addon_id)
            for m in [re.search(r"connection state change \((\d+) -> (\d+)\)", text)] if m]


@check("Kodi's event log shows the add-on connected to the server")
def connected(ctx):
    ok, log = wait_for_event(ctx, CONNECTED, 1, 20)
    ctx.notes["connected events"] = len([e for e in log or [] if e[0] == ADDON_NAME and e[1].startswith(CONNECTED)])
    return ok, {"event log": log, "state changes": state_changes(ctx)}


@check("stopping the server: Kodi's event log shows the add-on's \"Server is unreachable.\" (connection "
       "state server unreachable)")
def unreachable_when_stopped(ctx):
    t0 = time.monotonic()
    ctx.server.stop()
    ok, log = wait_for_event(ctx, UNREACHABLE, 1, 30)
    ctx.notes["unreachable after"] = time.monotonic() - t0
    changes = state_changes(ctx)
    # the add-on's own report agrees: connected (5) -> server unreachable (1)
    ok = ok and changes[-1:] == [(5, 1)]
    return ok, {"event log": log, "state changes": changes,
                "seconds": round(time.monotonic() - t0, 1)}


@check("starting the server again (with a channel added meanwhile): the event log shows the connection "
       "established again and Kodi lists the server's channels, the new one included")
def channels_back_after_restart(ctx):
    # the same scenario plus one channel, so the list Kodi shows afterwards must come from the
    # server that came back
    with open(ctx.server.scenario) as f:
        scenario = json.load(f)
    scenario["channels"].append({"id": "a1000000000000000000000000000005", "name": "Harbour Cinema", "number": "7"})
    path = os.path.join(ctx.server.workdir, "livetv-restarted.json")
    with open(path, "w") as f:
        json.dump(scenario, f)
    ctx.server.scenario = path
    t0 = time.monotonic()
    ctx.server.start()
    before = ctx.notes.get("connected events", 1)
    ok, log = wait_for_event(ctx, CONNECTED, before + 1, 30)
    expected = sorted(livetv.CHANNELS + [("Harbour Cinema", 7, 0)], key=lambda c: (c[1], c[2]))
    try:
        channels = livetv.wait_for_channels(ctx, expected, 30)
    except Exception as e:  # noqa: BLE001
        return False, {"channels": str(e), "event log": log}
    return ok, {"event log": log, "channels": channels, "seconds": round(time.monotonic() - t0, 1)}


@check("kodi.log has no error line naming pvr.nivra while the server was up")
def no_errors_while_up(ctx):
    errors = ctx.log.errors_naming(ctx.addon_id)
    return not errors, "\n".join(errors)


# -- a token the server no longer accepts

@check("the fake server revokes the stored token before Kodi starts")
def revoke_token(ctx):
    answer = ctx.server.revoke(livetv.TOKEN)
    return answer == {"revoked": 1}, answer


def notification_lines(ctx):
    """(opens, closes, auth failures) as indices into kodi.log's entries."""
    entries = ctx.log.entries()
    opens = [i for i, (_, m) in enumerate(entries) if m == NOTIFICATION_OPENS]
    closes = [i for i, (_, m) in enumerate(entries) if m == NOTIFICATION_CLOSES]
    failures = [i for i, (_, m) in enumerate(entries) if AUTH_FAILED.search(m) and m.startswith("AddOnLog: pvr.nivra")]
    return opens, closes, failures


@check("a rejected token: Kodi pops up the add-on's notification when the sign-in fails "
       "(screenshot notification.png)")
def auth_failure_notified(ctx):
    ctx.wait_for(lambda: ctx.call("XBMC.GetInfoBooleans", {"booleans": ["Window.IsVisible(notification)"]})
                 ["Window.IsVisible(notification)"], 30, "Kodi's notification pop-up")
    picture = None
    try:
        picture = ctx.screenshot("notification")
    except (RuntimeError, OSError) as e:
        picture = f"no screenshot: {e}"
    try:   # the log line may reach the file a moment after the pop-up shows
        ctx.wait_for(lambda: notification_lines(ctx)[0], 5, "the pop-up's line in kodi.log")
    except Exception:  # noqa: BLE001 - reported below with what there is
        pass
    opens, _, failures = notification_lines(ctx)
    rejected = [r for r in ctx.server.requests(path=f"/Users/{livetv.USER_ID}") if r["status"] == 401]
    # the pop-up opened after the add-on's failed sign-in, which the server rejected
    ok = bool(opens) and bool(failures) and failures[0] < opens[0] and len(rejected) >= 1
    return ok, {"opens": opens, "auth failures": failures, "401 answers": len(rejected), "screenshot": picture}


@check("the notification is shown once although the sign-in fails again on later connections")
def auth_failure_notified_once(ctx):
    def failed_after_close():
        opens, closes, failures = notification_lines(ctx)
        return closes and any(f > closes[0] for f in failures)
    ctx.wait_for(failed_after_close, 60, "a failed sign-in after the notification closed")
    time.sleep(3)   # time for a pop-up to open if the add-on asked for one
    opens, closes, failures = notification_lines(ctx)
    visible = ctx.call("XBMC.GetInfoBooleans", {"booleans": ["Window.IsVisible(notification)"]})
    ok = len(opens) == 1 and len(failures) >= 2 and not visible["Window.IsVisible(notification)"]
    return ok, {"pop-up opened at entries": opens, "closed at": closes, "failed sign-ins at": failures,
                "pop-up visible now": visible}
