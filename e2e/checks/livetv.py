# SPDX-License-Identifier: GPL-2.0-or-later
"""Live TV as Kodi shows it with the add-on signed in to the fake server: the server's channels
with their numbers, the "Jellyfin" group and the reference playlist's groups, and the guide.

The server runs e2e/scenarios/livetv.json; the expected values below are that scenario's, and
the guide is compared with the programmes the server itself reports on its control port."""
import json
import os

from harness.phase import check

SCENARIO = "e2e/scenarios/livetv.json"
USER_ID = "5e1f0a2b3c4d4e5f8a9b0c1d2e3f4a5b"
TOKEN = "e2e0e2e0e2e0e2e0e2e0e2e0e2e0e2e0"

# The add-on's settings of a user who signed in earlier: address, token, user id, a short
# connection check interval so that state changes show within seconds.
SIGNED_IN = {"jellyfinServerAddress": "{server}", "isLoggedIn": True, "jellyfinAccessToken": TOKEN,
             "jellyfinUserId": USER_ID, "deviceId": "3f6c2a1e-8b7d-4c5e-9a0b-1c2d3e4f5a6b",
             "connectioncheckinterval": 5, "connectionchecktimeout": 2}

# (name, channel number, sub-number) as the server numbers them ("5.1" is 5 and 1), in the
# order of Kodi's channel list (by number).
CHANNELS = [("Tidewater One", 5, 0), ("Tidewater One Plus", 5, 1), ("Kestrel News", 12, 0),
            ("Lantern Kids", 40, 0)]

PLAYLIST_NAME = "reference.m3u"
# Groups by channel name; "Jellyfin" is the add-on's own group (Kestrel News must be in it
# once); the last entry is a channel the server does not have, so its group stays empty and
# is not shown.
PLAYLIST = """#EXTM3U
#EXTINF:-1 tvg-id="tw1" group-title="Coast;Favourites",Tidewater One
http://127.0.0.1:1/tidewater-one.ts
#EXTINF:-1 group-title="Coast",Tidewater One Plus
http://127.0.0.1:1/tidewater-one-plus.ts
#EXTINF:-1 group-title="News;Jellyfin",Kestrel News
http://127.0.0.1:1/kestrel-news.ts
#EXTINF:-1 group-title="Favourites",Lantern Kids
http://127.0.0.1:1/lantern-kids.ts
#EXTINF:-1 group-title="Ghost Group",Channel Not On The Server
http://127.0.0.1:1/ghost.ts
"""
ALL = [name for name, _, _ in CHANNELS]
GROUPS = {"All channels": ALL,       # Kodi's own group
          "Jellyfin": ALL,
          "Coast": ["Tidewater One", "Tidewater One Plus"],
          "Favourites": ["Tidewater One", "Lantern Kids"],
          "News": ["Kestrel News"]}
PLAYLIST_SETTINGS = {"referencePlaylistEnabled": True, "referencePlaylistPathType": 0,
                     "referencePlaylistPath": "{userdata}/" + PLAYLIST_NAME}


def kodi_channels(ctx):
    """[(label, channelnumber, subchannelnumber, channelid)] of Kodi's "All channels" TV group."""
    chans = ctx.call("PVR.GetChannels", {"channelgroupid": "alltv",
                                         "properties": ["channelnumber", "subchannelnumber"]})["channels"]
    return [(c["label"], c["channelnumber"], c["subchannelnumber"], c["channelid"]) for c in chans]


def wait_for_channels(ctx, expected, timeout=30):
    """Kodi's channel list once it is the expected [(name, number, sub)]; raises with the last
    list seen."""
    def listed():
        got = [c[:3] for c in kodi_channels(ctx)]
        return got == expected and got
    return ctx.wait_for(listed, timeout, f"Kodi channel list {expected}")


def server_programmes(ctx):
    """The guide the server holds: {channel name: [(title, plot, start, end, genres)]}, times as
    Kodi's JSON-RPC writes them (UTC, "YYYY-MM-DD HH:MM:SS")."""
    names = {c["id"]: c["name"] for c in ctx.server.control("/channels")}

    def kodi_time(value):   # "2026-12-15T04:00:00.0000000Z"
        return value[:19].replace("T", " ")
    guide = {}
    for p in ctx.server.control("/programmes"):
        guide.setdefault(names[p["channelId"]], []).append(
            (p["name"], p.get("overview") or "", kodi_time(p["start"]), kodi_time(p["end"]), p.get("genres") or []))
    return {name: sorted(entries, key=lambda e: e[2]) for name, entries in guide.items()}


@check("the reference playlist (groups Coast, Favourites, News, Jellyfin, and a channel the server lacks) "
       "is written into the profile")
def write_reference_playlist(ctx):
    path = os.path.join(ctx.profile.userdata, PLAYLIST_NAME)
    with open(path, "w") as f:
        f.write(PLAYLIST)
    configured = ctx.settings_before_start.get("referencePlaylistPath")
    return configured == path, {"written": path, "referencePlaylistPath": configured}


@check("PVR.GetChannels lists the server's channels with their numbers and sub-numbers (5, 5.1, 12, 40)")
def channels_with_numbers(ctx):
    return True, wait_for_channels(ctx, CHANNELS)


@check("PVR.GetChannelGroups shows the \"Jellyfin\" group and the playlist's groups with the right members "
       "(an empty playlist group is left out, a playlist group named \"Jellyfin\" merges into it)")
def groups_with_members(ctx):
    def groups():
        found = {}
        for g in ctx.call("PVR.GetChannelGroups", {"channeltype": "tv"})["channelgroups"]:
            details = ctx.call("PVR.GetChannelGroupDetails", {"channelgroupid": g["channelgroupid"]})
            found[g["label"]] = [c["label"] for c in details["channelgroupdetails"]["channels"]]
        return found
    last = {}

    def complete():
        last["groups"] = groups()
        return last["groups"] == GROUPS
    try:
        ctx.wait_for(complete, 30, "the expected groups")
    except Exception:  # noqa: BLE001 - show what Kodi has against what is expected
        return False, {"expected": GROUPS, "kodi": last.get("groups")}
    return True


KODI_NO_GENRE = "Other / Unknown"


@check("PVR.GetBroadcasts shows each channel's guide: titles, plots, start and end times and genres "
       "as the server has them")
def guide_entries(ctx):
    expected = server_programmes(ctx)
    # Kodi shows the first of a programme's genres, as text, and its own "Other / Unknown" for a
    # programme without any
    expected = {name: [e[:4] + ([e[4][0]] if e[4] else [KODI_NO_GENRE],) for e in entries]
                for name, entries in expected.items()}

    # The first check of a phase: Kodi's PVR may not have started, or listed the channels, yet.
    def listed():
        ids = {label: channelid for label, _, _, channelid in kodi_channels(ctx)}
        return set(expected) <= set(ids) and ids
    ids = ctx.wait_for(listed, 30, "the server's channels in Kodi")
    last = {}

    def guide():
        got = {}
        for name in expected:
            broadcasts = ctx.call("PVR.GetBroadcasts", {
                "channelid": ids[name], "properties": ["title", "plot", "starttime", "endtime", "genre"]})["broadcasts"]
            got[name] = sorted(((b["title"], b["plot"], b["starttime"], b["endtime"], b["genre"]) for b in broadcasts),
                               key=lambda e: e[2])
        last["guide"] = got
        return got == expected
    try:
        ctx.wait_for(guide, 60, "the full guide in Kodi")   # Kodi fetches the guide in the background
    except Exception:  # noqa: BLE001
        return False, json.dumps({"expected": expected, "kodi": last.get("guide")}, indent=1)
    return True
