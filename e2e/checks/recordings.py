# SPDX-License-Identifier: GPL-2.0-or-later
"""Recordings and timers as Kodi shows them with the add-on signed in to the fake server: the
server's recordings (a series in its folder, one still being recorded), playing a finished and a
running recording, a timer set from the guide and deleted again, a recording marked watched
on the server, and a recording that finishes while Kodi runs staying tied to its guide entry.

The server runs e2e/scenarios/recordings.json with generated media; what the server received
and holds is read from its control port."""
import time

from checks import livetv, playback
from harness.phase import check

SCENARIO = "e2e/scenarios/recordings.json"
# A poll every 15 seconds (the setting's minimum), so server-side changes show within seconds; a
# recording still being written plays through inputstream.adaptive with its timeshift buffer.
SETTINGS = {**livetv.SIGNED_IN, "timerRecordingPollInterval": 15, "inProgressInputStream": 0}

SERIES = "Harbour Lights"
EPISODES = {"The Lighthouse Keeper": "d1000000000000000000000000000001",
            "The Storm": "d1000000000000000000000000000002"}
FILM = ("The Long Crossing", "d1000000000000000000000000000003")
RUNNING = ("Quay Cam", "d1000000000000000000000000000004")
# Recorded by the scenario's timer: the programme airing at the start, which ends four minutes
# later.
FINISHING = ("Slipway Report", "Harbour Three")
TITLES = sorted([*EPISODES, FILM[0], RUNNING[0], FINISHING[0]])
TIMER_CHANNEL = "Harbour Two"
CHANNELS = [("Harbour One", 1, 0), (TIMER_CHANNEL, 2, 0), (FINISHING[1], 3, 0)]
RECORDING_PROPERTIES = ["title", "directory", "playcount", "channeluid", "epgeventid", "channel"]


def kodi_recordings(ctx):
    return ctx.call("PVR.GetRecordings", {"properties": RECORDING_PROPERTIES})["recordings"]


def recording(ctx, title):
    return next((r for r in kodi_recordings(ctx) if r["title"] == title), None)


def wait_for_recordings(ctx, timeout=40):
    def listed():
        recordings = kodi_recordings(ctx)
        return sorted(r["title"] for r in recordings) == TITLES and recordings
    return ctx.wait_for(listed, timeout, f"Kodi's recordings {TITLES}")


def kodi_timers(ctx):
    return ctx.call("PVR.GetTimers", {"properties": ["title", "state", "starttime", "channelid",
                                                     "epguid"]})["timers"]


def channel_id(ctx, name):
    livetv.wait_for_channels(ctx, CHANNELS)
    return {label: cid for label, _, _, cid in livetv.kodi_channels(ctx)}[name]


@check("PVR.GetRecordings lists the server's five recordings; the series' episodes carry its folder")
def recordings_listed(ctx):
    recordings = wait_for_recordings(ctx)
    folders = {r["title"]: r["directory"] for r in recordings}
    ok = all(folders[t].strip("/") == SERIES for t in EPISODES) and not folders[FILM[0]].strip("/")
    return ok, recordings


@check("the recording still being written is tied to its channel and guide entry, and Kodi shows its "
       "timer as recording")
def in_progress_flagged(ctx):
    wait_for_recordings(ctx)
    running = recording(ctx, RUNNING[0])
    channel = channel_id(ctx, "Harbour One")
    broadcasts = ctx.call("PVR.GetBroadcasts", {"channelid": channel, "properties": ["title", "starttime"]})
    on_air = [b for b in broadcasts["broadcasts"] if b["label"] == RUNNING[0]]

    def recording_timer():
        return [t for t in kodi_timers(ctx) if t["title"] == RUNNING[0] and t["state"] == "recording"]
    timers = ctx.wait_for(recording_timer, 40, "a recording timer for the running recording")
    busy = ctx.call("XBMC.GetInfoBooleans", {"booleans": ["PVR.IsRecording"]})["PVR.IsRecording"]
    ok = running["channel"] == "Harbour One" and running["epgeventid"] > 0 and timers and busy
    return bool(ok), {"recording": running, "timers": timers, "PVR.IsRecording": busy,
                      "guide entries": on_air[:3]}


def play_recording(ctx, title):
    wait_for_recordings(ctx)
    facts = playback.play_and_measure(ctx, {"recordingid": recording(ctx, title)["recordingid"]})
    facts["stream urls"] = playback.addon_lines(ctx, r"Recording stream URL \(id=")[-2:]
    return facts


@check(f"Player.Open on the finished recording \"{FILM[0]}\" plays its file in real time")
def finished_plays(ctx):
    facts = play_recording(ctx, FILM[0])
    facts["session"] = s = playback.session(ctx)
    return playback.real_time(facts) and s["ItemId"] == FILM[1], facts


@check(f"Player.Open on the running recording \"{RUNNING[0]}\" plays it in real time while it is written, "
       "through inputstream.adaptive")
def running_plays(ctx):
    facts = play_recording(ctx, RUNNING[0])
    facts["session"] = s = playback.session(ctx)
    facts["adaptive"] = playback.kodi_lines(ctx, "AddOnLog: inputstream.adaptive")
    return playback.real_time(facts) and s["ItemId"] == RUNNING[1] and bool(facts["adaptive"]), facts


def later_broadcast(ctx):
    """A guide entry of the timer channel that starts in more than an hour."""
    channel = channel_id(ctx, TIMER_CHANNEL)
    limit = time.time() + 3600

    def found():
        broadcasts = ctx.call("PVR.GetBroadcasts", {"channelid": channel,
                                                    "properties": ["title", "starttime"]})["broadcasts"]
        # Kodi names an entry's id once it has stored the guide in its database.
        later = [b for b in broadcasts
                 if "broadcastid" in b and playback.utc_seconds(b["starttime"]) > limit]
        return later and later[0]
    return ctx.wait_for(found, 90, "a stored guide entry more than an hour ahead")


@check("PVR.AddTimer on a guide entry creates the timer on the server from its defaults, and "
       "PVR.GetTimers then shows it")
def timer_added(ctx):
    entry = later_broadcast(ctx)
    before = {t["id"] for t in ctx.server.control("/timers")}
    ctx.call("PVR.AddTimer", {"broadcastid": entry["broadcastid"]})
    posted = ctx.wait_for(lambda: ctx.server.requests(path="/LiveTv/Timers", method="POST"), 20,
                          "POST /LiveTv/Timers on the server")
    created = ctx.wait_for(lambda: [t for t in ctx.server.control("/timers") if t["id"] not in before], 20,
                           "the new timer on the server")

    def shown():
        return [t for t in kodi_timers(ctx) if t["starttime"] == entry["starttime"]]
    timers = ctx.wait_for(shown, 20, "the timer in PVR.GetTimers")
    ctx.notes["timer"] = (timers[0]["timerid"], created[0]["id"])
    ok = posted[0]["status"] == 204 and created[0].get("programId") and timers[0]["title"] == entry["title"]
    return bool(ok), {"entry": entry, "posted": posted, "created": created, "kodi": timers}


@check("PVR.DeleteTimer removes that timer on the server and from Kodi's list")
def timer_deleted(ctx):
    if "timer" not in ctx.notes:
        return False, "no timer was added"
    kodi_id, server_id = ctx.notes["timer"]
    ctx.call("PVR.DeleteTimer", {"timerid": kodi_id})
    deleted = ctx.wait_for(lambda: ctx.server.requests(path=f"/LiveTv/Timers/{server_id}", method="DELETE"), 20,
                           "DELETE of the timer on the server")
    gone_on_server = ctx.wait_for(lambda: server_id not in {t["id"] for t in ctx.server.control("/timers")}, 20,
                                  "the timer gone from the server")
    gone_in_kodi = ctx.wait_for(lambda: kodi_id not in {t["timerid"] for t in kodi_timers(ctx)}, 20,
                                "the timer gone from PVR.GetTimers")
    return bool(deleted and gone_on_server and gone_in_kodi), deleted


@check("a recording marked watched on the server shows as watched in Kodi after the next poll")
def watched_on_server(ctx):
    title = "The Storm"
    wait_for_recordings(ctx)
    before = recording(ctx, title)["playcount"]
    ctx.server.control("/userdata", {"user": "viewer", "item": EPISODES[title], "played": True})
    after = ctx.wait_for(lambda: recording(ctx, title)["playcount"] == 1 and recording(ctx, title), 45,
                         "play count 1 in Kodi")
    return before == 0 and after["playcount"] == 1, {"before": before, "after": after}


@check(f"the recording \"{FINISHING[0]}\", finished while Kodi runs, keeps its channel and its guide "
       "entry, which Kodi shows as recorded by it")
def finished_linked(ctx):
    wait_for_recordings(ctx)

    def finished_on_server():
        found = [r for r in ctx.server.control("/recordings") if r["name"] == FINISHING[0]]
        return found and not found[0]["inProgress"] and found[0]
    on_server = ctx.wait_for(finished_on_server, 360, "the recording finished on the server")
    # The server now lists it as a plain library item, without timer, channel or start; two
    # polls later Kodi holds what the add-on made of that.
    time.sleep(2 * SETTINGS["timerRecordingPollInterval"] + 5)
    channel = channel_id(ctx, FINISHING[1])

    def linked():
        broadcasts = ctx.call("PVR.GetBroadcasts", {
            "channelid": channel, "properties": ["title", "starttime", "hasrecording", "recording"]})
        return [b for b in broadcasts["broadcasts"] if b["title"] == FINISHING[0] and b["hasrecording"]]
    entries = ctx.wait_for(linked, 30, "a guide entry of the finished recording")
    finished = recording(ctx, FINISHING[0])
    aired = playback.utc_seconds(entries[0]["starttime"])
    ok = (len(entries) == 1 and finished["channel"] == FINISHING[1] and finished["epgeventid"] > 0
          and aired == playback.utc_seconds(on_server["start"][:19].replace("T", " "))
          and entries[0]["recording"])
    return bool(ok), {"recording": finished, "guide entries": entries, "on server": on_server}
