# SPDX-License-Identifier: GPL-2.0-or-later
"""The guide of a large line-up: 5,000 channels of 24 programmes each, from a server that takes
50 ms for every guide request and 1.5 s for the channel list. The add-on asks for the guide in
batches of channels; the phase measures, from the fake server's request log, how long after
Kodi's launch every channel's guide had been fetched, how many guide requests that took and how
many bytes they served, and checks that Kodi shows the guide."""
import json
import time

from checks import livetv
from harness.phase import check

SCENARIO = "e2e/scenarios/guide-large.json"
SETTINGS = livetv.SIGNED_IN
CHANNELS = 5000
PROGRAMMES_PER_CHANNEL = 24
GUIDE_DELAY_MS = 50
CHANNEL_LIST_DELAY_MS = 1500
# Targets: the whole guide within a minute of Kodi's launch, in at most 100 requests.
WHOLE_GUIDE_SECONDS = 60
MAX_GUIDE_REQUESTS = 100
# How long the check waits before it gives up, so that a slow run still reports its figures.
WAIT_SECONDS = 240


@check(f"the server answers every guide request after {GUIDE_DELAY_MS} ms and the channel list after "
       f"{CHANNEL_LIST_DELAY_MS} ms")
def slow_server(ctx):
    faults = [{"method": "*", "path": "/LiveTv/Programs", "kind": "delay", "delayMs": GUIDE_DELAY_MS},
              {"method": "GET", "path": "/LiveTv/Channels", "kind": "delay", "delayMs": CHANNEL_LIST_DELAY_MS}]
    added = ctx.server.control("/faults", faults)
    return len(added or []) == len(faults), added


def guide_requests(ctx):
    """The guide requests the server answered, oldest first."""
    return [r for r in ctx.server.requests("/LiveTv/Programs") if r.get("status") is not None]


def channels_asked(request):
    """The channel ids a guide request names, in its body (POST) or its query (GET)."""
    if request["method"] == "POST":
        return set(json.loads(request["body"] or "{}").get("ChannelIds") or [])
    return {i for v in request["query"].get("ChannelIds", []) for i in v.split(",")}


@check(f"every one of the {CHANNELS} channels' guides is fetched within {WHOLE_GUIDE_SECONDS} s of Kodi's "
       f"launch, in at most {MAX_GUIDE_REQUESTS} requests")
def whole_guide_fetched(ctx):
    channel_ids = {c["id"] for c in ctx.server.control("/channels")}
    last = {}

    def all_fetched():
        requests = guide_requests(ctx)
        answered = set()
        for r in requests:
            if r["status"] == 200:
                answered |= channels_asked(r)
        last.update(requests=requests, missing=len(channel_ids - answered))
        return not last["missing"]
    try:
        ctx.wait_for(all_fetched, WAIT_SECONDS, "every channel's guide fetched")
        seconds = time.monotonic() - ctx.kodi.launched
    except Exception:  # noqa: BLE001 - reported with the figures below
        seconds = None
    requests = last.get("requests", [])
    served = sum(r.get("bytes") or 0 for r in requests)
    ctx.figures.append(f"whole guide fetched {seconds:.1f} s after Kodi's launch" if seconds is not None
                       else f"whole guide not fetched within {WAIT_SECONDS} s ({last.get('missing')} channels missing)")
    ctx.figures.append(f"guide requests: {len(requests)}")
    ctx.figures.append(f"guide bytes served: {served} ({served / 1e6:.1f} MB)")
    ok = seconds is not None and seconds <= WHOLE_GUIDE_SECONDS and len(requests) <= MAX_GUIDE_REQUESTS
    return ok, {"seconds": seconds, "requests": len(requests), "bytes": served, "missing": last.get("missing")}


@check(f"Kodi shows the first, a middle and the last channel's {PROGRAMMES_PER_CHANNEL} programmes")
def kodi_shows_the_guide(ctx):
    channels = ctx.call("PVR.GetChannels", {"channelgroupid": "alltv"}, timeout=60)["channels"]
    if len(channels) != CHANNELS:
        return False, f"Kodi lists {len(channels)} channels"
    sample = [channels[0], channels[len(channels) // 2], channels[-1]]
    expected = {c["label"]: PROGRAMMES_PER_CHANNEL for c in sample}
    last = {}

    def shown():
        last["guide"] = {c["label"]: len(ctx.call("PVR.GetBroadcasts", {"channelid": c["channelid"]})["broadcasts"])
                         for c in sample}
        return last["guide"] == expected
    try:
        ctx.wait_for(shown, 120, "the sampled channels' guides in Kodi")
    except Exception:  # noqa: BLE001
        return False, {"expected": expected, "kodi": last.get("guide")}
    return True
