# SPDX-License-Identifier: GPL-2.0-or-later
"""Tuners in Kodi through the add-on, against a server that shares a channel's open stream and
counts its consumers, as the real one does: no stream stays held after the same channel was
played twice, nor after the add-on is disabled while a channel plays; a channel switch with a
slow server makes no more requests than freeing the tuner and asking for the new stream.

The server runs e2e/scenarios/playback.json with generated media, like the playback phase."""
import datetime
import time

from checks import playback
from checks.playback import ADAPTIVE, DIRECT, channel_id, play, stop_player
from harness.phase import check

# What the stream freeing and the reports may take after a stop: the add-on notices a stop
# when Kodi's player has stopped asking for the signal status (8 s) and polls every 2 s.
RELEASE_SECONDS = 25
# The bound the add-on keeps when it is disabled (about two seconds), and Kodi's own unloading.
DISABLE_RELEASE_SECONDS = 10
SWITCH_LATENCY_MS = 150
# Requests that are the streams themselves, not requests of the add-on.
MEDIA_PATHS = ("/videos/", "/audio/", "/livetv/livestreamfiles/", "/iptv/")
# The connection probe runs on its own schedule, not because of a switch.
PROBE_PATHS = ("/system/ping", "/system/info/public")


def request_seconds(request):
    """The fake server's request time (the server's date text, seven fractional digits) as Unix
    seconds."""
    whole, _, fraction = request["time"].rstrip("Z").partition(".")
    moment = datetime.datetime.strptime(whole, "%Y-%m-%dT%H:%M:%S").replace(tzinfo=datetime.timezone.utc)
    return moment.timestamp() + float("0." + (fraction or "0"))


def held_streams_after(ctx, seconds):
    """The server's open streams once none is left, or after seconds."""
    end = time.monotonic() + seconds
    while True:
        held = ctx.server.control("/livestreams")
        if not held or time.monotonic() >= end:
            return held
        time.sleep(0.5)


@check(f"\"{DIRECT[0]}\" played, stopped and played again within a few seconds shares the server's stream; "
       f"once stopped, no stream is held within {RELEASE_SECONDS} s")
def same_channel_twice_then_stop(ctx):
    item = {"channelid": channel_id(ctx, DIRECT[0])}
    play(ctx, item)
    stop_player(ctx)
    stopped_at = time.monotonic()
    play(ctx, item)
    facts = {"replayed_after_seconds": round(time.monotonic() - stopped_at, 1),
             "held_while_playing": ctx.server.control("/livestreams")}
    stop_player(ctx)
    facts["held_after_stop"] = held_streams_after(ctx, RELEASE_SECONDS)
    ok = facts["held_while_playing"] and not facts["held_after_stop"]
    return bool(ok), facts


def switch_requests(ctx, item, stream_path):
    """Opens item while another channel plays; the add-on's requests from Kodi's call to the
    player's first request for the new stream, with their times from the call."""
    called = time.time()
    play(ctx, item)
    since = [r for r in ctx.server.requests() if request_seconds(r) >= called]
    first_stream = next(r for r in since if stream_path in r["path"].lower())
    before = [r for r in since if request_seconds(r) < request_seconds(first_stream)
              and not r["path"].lower().startswith(MEDIA_PATHS + PROBE_PATHS)]
    return {"requests": [f"+{request_seconds(r) - called:.3f} s {r['method']} {r['path']}" for r in before],
            "new_stream_after": f"+{request_seconds(first_stream) - called:.3f} s {first_stream['path']}"}


@check(f"with every server answer {SWITCH_LATENCY_MS} ms late, each channel switch makes at most two requests "
       "between Kodi's call and the player's first request for the new stream")
def switch_requests_with_slow_server(ctx):
    direct = {"channelid": channel_id(ctx, DIRECT[0])}
    adaptive = {"channelid": channel_id(ctx, ADAPTIVE[0])}
    play(ctx, direct)
    ctx.server.control("/faults", {"kind": "delay", "path": "*", "delayMs": SWITCH_LATENCY_MS})
    try:
        switches = [switch_requests(ctx, adaptive, "/master.m3u8"),
                    switch_requests(ctx, direct, "/livetv/livestreamfiles/"),
                    switch_requests(ctx, adaptive, "/master.m3u8")]
    finally:
        ctx.server.control("/faults", method="DELETE")
        stop_player(ctx)
    print("\n".join(f"# switch {n}: " + "; ".join(s["requests"] + [s["new_stream_after"]])
                    for n, s in enumerate(switches, 1)))
    return all(len(s["requests"]) <= 2 for s in switches), {"switches": switches}


@check(f"the add-on disabled while \"{DIRECT[0]}\" plays: the server hears the stop and holds no stream "
       f"within {DISABLE_RELEASE_SECONDS} s")
def disable_while_playing(ctx):
    item = {"channelid": channel_id(ctx, DIRECT[0])}
    play(ctx, item)
    stops_before = len(playback.reports(ctx, "Stopped"))
    ctx.call("Addons.SetAddonEnabled", {"addonid": "pvr.nivra", "enabled": False})
    facts = {"held_after_disable": held_streams_after(ctx, DISABLE_RELEASE_SECONDS)}
    facts["stops"] = [r["body"] for r in playback.reports(ctx, "Stopped")[stops_before:]]
    ok = not facts["held_after_disable"] and any(s["ItemId"] == DIRECT[1] for s in facts["stops"])
    return ok, facts
