# SPDX-License-Identifier: GPL-2.0-or-later
"""Answers far larger than any real server's or provider's: a recording list of 80,000 items and
a reference playlist of 5,000 entries after one "#EXTGRP" line of 5,000 groups. Kodi must stay up,
show what the add-on keeps of them (20,000 recordings at most, the channels in the playlist's
groups) and quit in time, and kodi.bin's memory must grow by less than 256 MiB through it.

The baseline comes from the same Kodi: the phase starts with the livetv scenario and its small
playlist, reads kodi.bin's resident size (VmRSS) once that is shown and the size has settled, then
has the server answer the recording list with the large one (a "body" fault), puts the large
playlist in the small one's place and disables and enables the add-on, which loads both as it
does at every start. The add-on reads the playlist only when it connects or a setting of its own
changes, which JSON-RPC cannot do, so the restart is what makes it read the file again. A baseline
from another Kodi start would add that start's own differences (what Kodi cached, how far its
guide work got) to the figure. The peak (VmHWM) is read after Kodi shows the large lists and the
add-on's next poll has loaded the recording list once more. VmHWM counts Kodi's whole life, so
the growth is an upper bound."""
import os
import re
import time

from checks import livetv
from harness.kodi import WaitTimeout, wait_for
from harness.phase import check

RECORDINGS_SERVED = 80000
RECORDINGS_KEPT = 20000          # the add-on's cap
PLAYLIST_ENTRIES = 5000
PLAYLIST_GROUPS = 5000
MAX_GROWTH_MIB = 256
POLL_SECONDS = 15                # the setting's minimum: a second fetch of the list soon after
SETTINGS = {**livetv.SIGNED_IN, **livetv.PLAYLIST_SETTINGS, "timerRecordingPollInterval": POLL_SECONDS}
# How long Kodi may take to show 20,000 recordings after the add-on's restart.
SHOWN_WITHIN = 180


def recording_name(n):
    return f"R{n}"


def recordings_answer():
    """The recording list as a server that ignores the request's Limit might send it: minimal items."""
    items = [{"Id": f"e2e{n:029x}", "Name": recording_name(n)} for n in range(RECORDINGS_SERVED)]
    return {"Items": items, "TotalRecordCount": RECORDINGS_SERVED, "StartIndex": 0}


def heavy_playlist():
    """One "#EXTGRP" line naming every group, in force for all the entries after it. The first
    entries are the scenario's channels, the rest channels the server does not have."""
    names = livetv.ALL + [f"Channel {n}" for n in range(len(livetv.ALL), PLAYLIST_ENTRIES)]
    lines = ["#EXTM3U", "#EXTGRP:" + ";".join(f"g{n}" for n in range(PLAYLIST_GROUPS))]
    for n, name in enumerate(names):
        lines += [f"#EXTINF:-1,{name}", f"http://127.0.0.1:1/{n}.ts"]
    return "\n".join(lines) + "\n"


def kodi_memory_kib(ctx):
    """kodi.bin's VmRSS and VmHWM (KiB) from /proc/PID/status."""
    values = {}
    with open(f"/proc/{ctx.kodi.proc.pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0])
    return values


def mib(kib):
    return round(kib / 1024, 1)


def settled_rss_kib(ctx, window=5, spread_mib=4, timeout=40):
    """VmRSS once the last `window` readings, a second apart, lie within spread_mib of each other;
    (value, settled)."""
    readings = []
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        readings = (readings + [kodi_memory_kib(ctx)["VmRSS"]])[-window:]
        if len(readings) == window and max(readings) - min(readings) <= spread_mib * 1024:
            return readings[-1], True
        time.sleep(1)
    return readings[-1], False


def recordings_total(ctx):
    answer = ctx.call("PVR.GetRecordings", {"limits": {"start": 0, "end": 1}}, timeout=60)
    return answer["limits"]["total"]


def served_recording_lists(ctx):
    """The recording list requests the server answered with the large list."""
    return [r for r in ctx.server.requests(path="/LiveTv/Recordings", method="GET")
            if r.get("fault") is not None and r.get("status") == 200]


RECORDING_LIST_LOADED = re.compile(r"AddOnLog: pvr\.nivra: .*LoadRecordingsInternal - Loaded \d+ recordings")


def recording_list_loads_since(ctx, offset):
    """How many loads of the recording list the add-on logged after that byte of kodi.log. Only the
    new part is read: every load logs a line per recording, so the whole log grows large."""
    with open(ctx.log.path, "rb") as f:
        f.seek(offset)
        return len(RECORDING_LIST_LOADED.findall(f.read().decode(errors="replace")))


@check("kodi.bin's resident size settles with the livetv scenario shown; it is the baseline")
def baseline(ctx):
    livetv.wait_for_channels(ctx, livetv.CHANNELS)
    rss, settled = settled_rss_kib(ctx)
    ctx.notes["rss before"] = rss
    ctx.figures.append(f"kodi.bin VmRSS before the large answers: {mib(rss)} MiB"
                       + ("" if settled else " (not settled)"))
    return settled, {"VmRSS KiB": rss}


ADDON_UNLOADED = "ADDON: Dll Destroyed - Nivra PVR"


def unloads(ctx):
    return [m for _, m in ctx.log.entries() if m == ADDON_UNLOADED]


def restart_addon(ctx):
    """Disables the add-on, waits until Kodi has unloaded it (an enable sent while Kodi's PVR manager
    is still stopping is undone by that stop) and enables it again."""
    before = len(unloads(ctx))
    ctx.call("Addons.SetAddonEnabled", {"addonid": ctx.addon_id, "enabled": False})
    ctx.wait_for(lambda: len(unloads(ctx)) > before, 30, "Kodi unloading the add-on")
    ctx.call("Addons.SetAddonEnabled", {"addonid": ctx.addon_id, "enabled": True})


@check(f"the server answers the recording list with {RECORDINGS_SERVED:,} recordings and the reference "
       f"playlist becomes {PLAYLIST_ENTRIES:,} entries after one #EXTGRP line of {PLAYLIST_GROUPS:,} groups; "
       "the add-on, disabled and enabled again, fetches the list")
def heavy_answers_served(ctx):
    added = ctx.server.control("/faults", [{"method": "GET", "path": "/LiveTv/Recordings", "kind": "body",
                                            "body": recordings_answer()}], timeout=60)
    playlist = heavy_playlist()
    with open(os.path.join(ctx.profile.userdata, livetv.PLAYLIST_NAME), "w") as f:
        f.write(playlist)
    ctx.figures.append(f"reference playlist: {len(playlist.encode()) / 1024:.0f} KiB")
    restart_addon(ctx)
    served = ctx.wait_for(lambda: served_recording_lists(ctx), 60, "the large recording list served")
    return bool(added) and bool(served), {"fault": added, "served": served[:2]}


@check(f"PVR.GetRecordings shows {RECORDINGS_KEPT:,} recordings, the first of the server's "
       f"{RECORDINGS_SERVED:,}, each once")
def capped_recordings_shown(ctx):
    t0 = time.monotonic()
    last = {}

    def capped():
        last["total"] = recordings_total(ctx)
        return last["total"] == RECORDINGS_KEPT
    try:
        ctx.wait_for(capped, SHOWN_WITHIN, f"{RECORDINGS_KEPT} recordings in Kodi")
    finally:
        ctx.figures.append(f"recordings shown: {last.get('total')} "
                           f"({time.monotonic() - t0:.1f} s after the list was served)")
    titles = [r["title"] for r in ctx.call("PVR.GetRecordings", {"properties": ["title"]},
                                           timeout=120)["recordings"]]
    expected = {recording_name(n) for n in range(RECORDINGS_KEPT)}
    return len(titles) == RECORDINGS_KEPT and set(titles) == expected, \
        {"shown": len(titles), "distinct": len(set(titles)), "not of the first": sorted(set(titles) - expected)[:5]}


@check("PVR.GetChannels lists the server's channels, and the playlist's first and hundredth groups "
       "(g0, g99) hold every one of them")
def channels_in_playlist_groups(ctx):
    channels = livetv.wait_for_channels(ctx, livetv.CHANNELS, 60)

    def members(label):
        groups = ctx.call("PVR.GetChannelGroups", {"channeltype": "tv"})["channelgroups"]
        group = next((g for g in groups if g["label"] == label), None)
        if group is None:
            return None
        details = ctx.call("PVR.GetChannelGroupDetails", {"channelgroupid": group["channelgroupid"]})
        return sorted(c["label"] for c in details["channelgroupdetails"]["channels"])

    expected = sorted(livetv.ALL)
    shown = ctx.wait_for(lambda: members("g0") == expected and members("g99") == expected and
                         [members("g0"), members("g99")], 60, "the playlist's groups g0 and g99 with the channels")
    labels = [g["label"] for g in ctx.call("PVR.GetChannelGroups", {"channeltype": "tv"})["channelgroups"]]
    others = [label for label in labels if not re.fullmatch(r"g\d+", label)]
    ctx.figures.append(f"channel groups shown: {len(labels)}, {len(labels) - len(others)} of them the playlist's "
                       f"g<n>; the others: {', '.join(others)}")
    return True, {"channels": channels, "g0, g99": shown}


@check(f"kodi.bin's peak resident size (VmHWM), after Kodi showed the large lists and the add-on fetched "
       f"the recording list again, is less than {MAX_GROWTH_MIB} MiB above the baseline")
def memory_growth_bounded(ctx):
    if "rss before" not in ctx.notes:
        return False, "no baseline"
    offset = os.path.getsize(ctx.log.path)
    try:
        wait_for(lambda: recording_list_loads_since(ctx, offset), POLL_SECONDS * 3,
                 "the add-on's next load of the recording list", interval=1)
        polled = True
    except WaitTimeout:
        polled = False
    memory = kodi_memory_kib(ctx)
    growth = memory["VmHWM"] - ctx.notes["rss before"]
    ctx.figures.append(f"kodi.bin VmHWM after: {mib(memory['VmHWM'])} MiB, VmRSS now: {mib(memory['VmRSS'])} MiB")
    ctx.figures.append(f"kodi.bin growth (VmHWM after - VmRSS before): {mib(growth)} MiB")
    facts = {"before KiB": ctx.notes["rss before"], "after KiB": memory, "next load seen": polled}
    return polled and growth < MAX_GROWTH_MIB * 1024, facts


@check("Kodi stays up through it: kodi.bin runs and JSON-RPC answers")
def kodi_alive(ctx):
    with open(f"/proc/{ctx.kodi.proc.pid}/comm") as f:
        name = f.read().strip()
    pong = ctx.call("JSONRPC.Ping")
    return ctx.kodi.proc.running() and name == "kodi.bin" and pong == "pong", {"process": name, "ping": pong}
