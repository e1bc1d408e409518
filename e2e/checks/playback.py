# SPDX-License-Identifier: GPL-2.0-or-later
"""Playback in Kodi through the add-on, against real media from the fake server: a channel that
the server direct-plays (an opened live stream), one it transcodes for inputstream.adaptive, one
whose reference-playlist URL plays directly, and a past guide entry of a catch-up channel through
inputstream.ffmpegdirect. "Plays" means the player's time advances at the wall clock's rate; the
add-on's session file must then name what is playing.

The server runs e2e/scenarios/playback.json with generated media; the reference playlist points
at the fake server's IPTV source. Every channel has a guide: Kodi counts a live channel's player
time within the programme that airs, and without one the time stays at zero."""
import calendar
import json
import os
import re
import time
import urllib.request

from checks import livetv
from harness.phase import check

SCENARIO = "e2e/scenarios/playback.json"
DIRECT = ("Harbour Direct", "b1000000000000000000000000000001")
ADAPTIVE = ("Harbour Adaptive", "b1000000000000000000000000000002")
PLAYLIST = ("Harbour Playlist", "b1000000000000000000000000000003")
# Six minutes long, so that a position past its first 5 % is one the server keeps for resuming.
RECORDING = ("Harbour at Dawn", "b2000000000000000000000000000001")
RECORDING_PLAY_SECONDS = 40
# The server stops a playback that has not checked in for five minutes, at the position of its
# last check-in; the fake's limit is shortened so that the recording plays past it.
IDLE_PLAYBACK_SECONDS = 15
SETTINGS = {**livetv.SIGNED_IN, **livetv.PLAYLIST_SETTINGS, "catchupEnabled": True}
MEASURE_SECONDS = 8
# The add-on's default begin buffer: a catch-up stream opens that long before the programme, and
# inputstream.ffmpegdirect seeks to the programme's start once it has opened it.
CATCHUP_BEGIN_BUFFER_SECONDS = 5 * 60
# Live streams advance at whole seconds in Kodi's player time; a rate within this of 1 is real time.
RATE_TOLERANCE = 0.2


def reference_playlist(server_url):
    iptv = f"{server_url}/iptv/harbour/live.m3u8"
    return f"""#EXTM3U
#EXTINF:-1,{ADAPTIVE[0]}
#KODIPROP:inputstream=inputstream.adaptive
#KODIPROP:nivra-force-transcode=true
{iptv}
#EXTINF:-1 catchup="shift" catchup-days="1",{PLAYLIST[0]}
{iptv}
"""


@check("the reference playlist points at the fake server's IPTV source")
def prepare(ctx):
    with open(os.path.join(ctx.profile.userdata, livetv.PLAYLIST_NAME), "w") as f:
        f.write(reference_playlist(ctx.server.url))
    # Kodi keeps no resume point for the first three minutes of a video unless told otherwise; the
    # recording played here is one minute of media.
    with open(os.path.join(ctx.profile.userdata, "advancedsettings.xml"), "w") as f:
        f.write("<advancedsettings><video><ignoresecondsatstart>5</ignoresecondsatstart></video>"
                "</advancedsettings>\n")
    return True


@check("inputstream.adaptive is enabled")
def enable_adaptive(ctx):
    ctx.profile.enable_addons(system_addons=["inputstream.adaptive"])
    return True


def channel_id(ctx, name):
    livetv.wait_for_channels(ctx, [(DIRECT[0], 1, 0), (ADAPTIVE[0], 2, 0), (PLAYLIST[0], 3, 0)])
    return {label: cid for label, _, _, cid in livetv.kodi_channels(ctx)}[name]


def seconds(t):
    return t["hours"] * 3600 + t["minutes"] * 60 + t["seconds"] + t["milliseconds"] / 1000


def play_and_measure(ctx, item, starts_at=0):
    """Opens the item, waits for the player's time to move (and to reach starts_at seconds, where
    the player seeks after opening) and measures its rate against the wall clock; stops the
    player. Returns the facts as a dict."""
    ctx.call("Player.Open", {"item": item})
    try:
        player = wait_playing(ctx, item)

        def player_time():
            return seconds(ctx.call("Player.GetProperties", {"playerid": player, "properties": ["time"]})["time"])
        if starts_at:
            ctx.wait_for(lambda: player_time() >= starts_at, 30, f"the player at {starts_at} s")
        wall0, time0 = time.monotonic(), player_time()
        time.sleep(MEASURE_SECONDS)
        wall1, time1 = time.monotonic(), player_time()
        props = ctx.call("Player.GetProperties", {"playerid": player,
                                                  "properties": ["currentvideostream", "live"]})
        return {"rate": round((time1 - time0) / (wall1 - wall0), 3), "player_seconds": round(time1 - time0, 2),
                "video": (props.get("currentvideostream") or {}).get("codec"), "live": props.get("live")}
    finally:
        stop_player(ctx)


def real_time(facts):
    return abs(facts["rate"] - 1) <= RATE_TOLERANCE and facts["video"] == "h264"


def reports(ctx, kind):
    return [r for r in ctx.server.control("/sessionreports") if r["kind"] == kind]


def open_streams(ctx):
    return [ls["liveStreamId"] for ls in ctx.server.control("/livestreams")]


def play(ctx, item):
    """Opens the item in Kodi's player and waits until it plays; the player's id."""
    ctx.call("Player.Open", {"item": item})
    return wait_playing(ctx, item)


def wait_playing(ctx, item=None):
    """Waits for the player to play item and its time to move; the player's id. A channel is
    checked by its id: after a zap the previous channel plays on until the next one has started."""
    def active_player():
        players = ctx.call("Player.GetActivePlayers")
        if not players or not item or "channelid" not in item:
            return players and players[0]
        playing = ctx.call("Player.GetItem", {"playerid": players[0]["playerid"]})["item"]
        return playing.get("type") == "channel" and playing.get("id") == item["channelid"] and players[0]
    player = ctx.wait_for(active_player, 30, "an active player of the opened item")["playerid"]

    def player_time():
        return seconds(ctx.call("Player.GetProperties", {"playerid": player, "properties": ["time"]})["time"])

    # After a zap the time starts again within another programme: it moves forward from a new value.
    def moving():
        first = player_time()
        time.sleep(1.5)
        return 0 < player_time() - first < 5
    ctx.wait_for(moving, 30, "the player's time to move")
    return player


def stop_player(ctx):
    for p in ctx.call("Player.GetActivePlayers"):
        ctx.call("Player.Stop", {"playerid": p["playerid"]})
    ctx.wait_for(lambda: not ctx.call("Player.GetActivePlayers"), 15, "the player to stop")


def session(ctx):
    path = os.path.join(ctx.profile.userdata, "addon_data", "pvr.nivra", "session.json")
    with open(path) as f:
        return json.load(f)


def addon_lines(ctx, pattern):
    return [msg for _, msg in ctx.log.addon_messages("pvr.nivra") if re.search(pattern, msg)]


def kodi_lines(ctx, text):
    """The last few log entries that mention text."""
    return [msg for _, msg in ctx.log.entries() if text in msg][-3:]


def utc_seconds(text):
    """Kodi's JSON-RPC times ("YYYY-MM-DD HH:MM:SS", UTC) as Unix seconds."""
    return calendar.timegm(time.strptime(text, "%Y-%m-%d %H:%M:%S"))


@check(f"Player.Open on \"{DIRECT[0]}\" plays the live stream the server opened (PlaybackInfo direct play) "
       "in real time, and the session file names it")
def direct_play(ctx):
    facts = play_and_measure(ctx, {"channelid": channel_id(ctx, DIRECT[0])})
    # The server wrote its LAN address into the stream's path: the add-on played it on the address
    # it reaches the server at.
    facts["urls"] = addon_lines(ctx, r"GetItemStreamUrlInternal - Stream URL: " + re.escape(ctx.server.url)
                                + "/LiveTv/LiveStreamFiles/")
    facts["start"] = s = reports(ctx, "Start")[-1]["body"]
    ok = real_time(facts) and facts["urls"] and s["ItemId"] == DIRECT[1] and s["PlayMethod"] == "DirectPlay" \
        and s.get("LiveStreamId")
    return bool(ok), facts


@check(f"Player.Open on \"{ADAPTIVE[0]}\" (full transcode, inputstream.adaptive) plays the server's "
       "transcoding playlist in real time through inputstream.adaptive")
def adaptive_transcode(ctx):
    facts = play_and_measure(ctx, {"channelid": channel_id(ctx, ADAPTIVE[0])})
    facts["session"] = s = session(ctx)
    facts["urls"] = addon_lines(ctx, r"GetItemStreamUrlInternal - Stream URL: .*/master\.m3u8\?")
    facts["adaptive"] = kodi_lines(ctx, "AddOnLog: inputstream.adaptive")
    ok = real_time(facts) and facts["urls"] and facts["adaptive"] and s["ItemId"] == ADAPTIVE[1] \
        and s["PlayMethod"] == "Transcode"
    return bool(ok), facts


@check(f"on a 10.10 server, \"{DIRECT[0]}\" transcoded plays in real time through inputstream.ffmpegdirect "
       "from the live playlist, which the server serves only to a request with the token; the add-on hands "
       "the token over in the URL's header part")
def transcode_through_ffmpegdirect_on_10_10(ctx):
    ctx.server.control("/server", {"version": "10.10"}, "PATCH")
    ctx.server.control(f"/playback/{DIRECT[1]}", {"mode": "transcode"}, "PUT")
    try:
        before = len(ctx.server.requests(path="/videos/*/live.m3u8"))
        facts = play_and_measure(ctx, {"channelid": channel_id(ctx, DIRECT[0])})
        facts["session"] = s = session(ctx)
        facts["playlists"] = [{"status": r["status"], "authorization": "Authorization" in r["headers"],
                               "parameters": sorted(r["query"])}
                              for r in ctx.server.requests(path="/videos/*/live.m3u8")[before:]]
        ok = real_time(facts) and facts["playlists"] and s["PlayMethod"] == "Transcode" \
            and all(p["status"] == 200 and p["authorization"] for p in facts["playlists"])
        return bool(ok), facts
    finally:
        ctx.server.control(f"/playback/{DIRECT[1]}", method="DELETE")
        ctx.server.control("/server", {"version": "10.11"}, "PATCH")


@check(f"behind the base path, \"{DIRECT[0]}\" transcoded plays in real time through inputstream.adaptive: the "
       "server writes its transcoding URL without the base path, and every playlist and segment is asked for "
       "under it")
def transcode_under_base_path(ctx):
    ctx.server.control(f"/playback/{DIRECT[1]}", {"mode": "transcode"}, "PUT")
    try:
        facts = play_and_measure(ctx, {"channelid": channel_id(ctx, DIRECT[0])})
        facts["session"] = s = session(ctx)
        streams = ctx.server.requests(path="/videos/*")
        facts["stream_requests"] = len(streams)
        facts["refused"] = [(r["path"], r["status"]) for r in streams if r["status"] != 200]
        facts["outside"] = [r["path"] for r in ctx.server.requests() if r.get("outsideBasePath")]
        ok = real_time(facts) and s["PlayMethod"] == "Transcode" and streams and not facts["refused"] \
            and not facts["outside"]
        return bool(ok), facts
    finally:
        ctx.server.control(f"/playback/{DIRECT[1]}", method="DELETE")


@check(f"Player.Open on \"{PLAYLIST[0]}\" plays its reference-playlist URL directly in real time, without "
       "asking the server")
def playlist_direct(ctx):
    before = len(ctx.server.requests(path=f"/Items/{PLAYLIST[1]}/PlaybackInfo"))
    facts = play_and_measure(ctx, {"channelid": channel_id(ctx, PLAYLIST[0])})
    facts["session"] = s = session(ctx)
    facts["playbackinfo_requests"] = len(ctx.server.requests(path=f"/Items/{PLAYLIST[1]}/PlaybackInfo")) - before
    facts["iptv_requests"] = len(ctx.server.requests(path="/iptv/harbour/*"))
    ok = real_time(facts) and facts["playbackinfo_requests"] == 0 and facts["iptv_requests"] > 0 \
        and s["ItemId"] == PLAYLIST[1] and s["PlaySessionId"].startswith(PLAYLIST[1] + "-")
    return bool(ok), facts


@check(f"a finished guide entry of \"{PLAYLIST[0]}\" plays through inputstream.ffmpegdirect from the filled "
       "shift catch-up URL, in real time")
def catchup_guide_entry(ctx):
    cid = channel_id(ctx, PLAYLIST[0])
    now = time.time()

    def past_entry():
        broadcasts = ctx.call("PVR.GetBroadcasts", {"channelid": cid,
                                                    "properties": ["starttime", "endtime", "title", "isplayable"]})
        # Kodi gives an entry its broadcastid once it has stored the guide in its database.
        done = [b for b in broadcasts["broadcasts"]
                if "broadcastid" in b and utc_seconds(b["endtime"]) < now - 600]
        return done and done[-1]
    entry = ctx.wait_for(past_entry, 90, "a finished guide entry with a broadcastid")
    start = utc_seconds(entry["starttime"])
    # A few seconds of slack for a seek that lands on the key frame before the programme's start.
    facts = play_and_measure(ctx, {"broadcastid": entry["broadcastid"]}, starts_at=CATCHUP_BEGIN_BUFFER_SECONDS - 5)
    facts["entry"] = entry
    facts["catchup_requests"] = [r["query"] for r in ctx.server.requests(path="/iptv/harbour/live.m3u8")
                                 if "utc" in r["query"]]
    facts["addon"] = addon_lines(ctx, r"EPG catchup for")
    facts["ffmpegdirect"] = kodi_lines(ctx, "AddOnLog: inputstream.ffmpegdirect")
    # The shift template can serve a buffer: the begin buffer lies in it, the URL starts at the
    # programme.
    ok = real_time(facts) and facts["addon"] and facts["ffmpegdirect"] and any(
        q["utc"] == [str(start)] for q in facts["catchup_requests"])
    return bool(ok), facts


@check(f"zapping \"{DIRECT[0]}\" → \"{ADAPTIVE[0]}\" → \"{DIRECT[0]}\" leaves at most one live stream open on the "
       "server; stopping closes it within 15 s; the server hears start, progress and stop with the right ids")
def zapping_and_stop(ctx):
    facts = {"open": [], "sessions": []}
    starts_before = len(reports(ctx, "Start"))
    for name in (DIRECT[0], ADAPTIVE[0], DIRECT[0]):
        play(ctx, {"channelid": channel_id(ctx, name)})
        facts["sessions"].append(session(ctx))
        facts["open"].append(len(open_streams(ctx)))
    last = facts["sessions"][-1]
    # A progress report comes every ten seconds or so while it plays.
    ctx.wait_for(lambda: [r for r in reports(ctx, "Progress") if r["body"]["PlaySessionId"] == last["PlaySessionId"]],
                 30, "a progress report")
    stop_player(ctx)
    stopped_at = time.monotonic()
    ctx.wait_for(lambda: not open_streams(ctx), 15, "the live stream to be closed")
    facts["closed_after_seconds"] = round(time.monotonic() - stopped_at, 1)
    starts = [r["body"] for r in reports(ctx, "Start")[starts_before:]]
    stops = {r["body"]["PlaySessionId"]: r["body"] for r in reports(ctx, "Stopped")}
    facts["starts"], facts["last_stop"] = starts, stops.get(last["PlaySessionId"])
    ids = ("ItemId", "MediaSourceId", "PlaySessionId", "LiveStreamId")
    ok = max(facts["open"]) <= 1 and len(starts) == 3 \
        and all(start[k] == s[k] for start, s in zip(starts, facts["sessions"]) for k in ids) \
        and all(s["PlaySessionId"] in stops for s in facts["sessions"]) \
        and facts["last_stop"]["LiveStreamId"] == last["LiveStreamId"] and facts["last_stop"]["PositionTicks"] > 0 \
        and not os.listdir(os.path.join(ctx.profile.userdata, "addon_data", "pvr.nivra", "pending"))
    return bool(ok), facts


@check(f"\"{RECORDING[0]}\" played for {RECORDING_PLAY_SECONDS} s, past the server's idle limit (here "
       f"{IDLE_PLAYBACK_SECONDS} s), and stopped has the resume position Kodi saved on the server, not marked played")
def recording_resume_position(ctx):
    ctx.server.control("/server", {"idlePlaybackSeconds": IDLE_PLAYBACK_SECONDS}, "PATCH")

    def listed():
        return [r for r in ctx.call("PVR.GetRecordings", {"properties": ["title"]})["recordings"]
                if r["title"] == RECORDING[0]]
    recording = ctx.wait_for(listed, 40, "the recording in Kodi")[0]
    ctx.call("Player.Open", {"item": {"recordingid": recording["recordingid"]}})
    player = wait_playing(ctx)
    time.sleep(RECORDING_PLAY_SECONDS)
    played = seconds(ctx.call("Player.GetProperties", {"playerid": player, "properties": ["time"]})["time"])
    stop_player(ctx)

    def resume():
        req = urllib.request.Request(f"{ctx.server.url}/LiveTv/Recordings?userId={livetv.USER_ID}",
                                     headers={"Authorization": f'MediaBrowser Token="{livetv.TOKEN}"'})
        with urllib.request.urlopen(req, timeout=10) as answer:
            items = json.load(answer)["Items"]
        data = next(r for r in items if r["Id"] == RECORDING[1])["UserData"]
        return data["PlaybackPositionTicks"] and data
    time.sleep(5)   # whatever Kodi itself stores at the stop comes too
    data = ctx.wait_for(resume, 15, "a resume position on the server")
    facts = {"played_seconds": played, "user_data": data, "stop": reports(ctx, "Stopped")[-1]["body"]}
    ok = abs(data["PlaybackPositionTicks"] / 10000000 - played) < 3 and not data.get("Played") \
        and facts["stop"]["ItemId"] == RECORDING[1]
    return ok, facts


TOKEN_PARAMETERS = ("api_key", "apikey")
# The stream routes the real server serves only to a request that carries the token.
SIGNED_IN_STREAMS = ("/master.m3u8", "/live.m3u8")


@check("Kodi's stream requests to the server carry no token in their URL; the server refused none, and "
       "every playlist it serves only with the token came with the Authorization header")
def stream_requests_carry_the_token_in_headers(ctx):
    streams = [r for pattern in ("/videos/*", "/livetv/livestreamfiles/*") for r in ctx.server.requests(path=pattern)]
    facts = {
        "stream_requests": len(streams),
        "token_in_url": [r["path"] for r in streams if any(k.lower() in TOKEN_PARAMETERS for k in r["query"])],
        "refused": [(r["path"], r["status"]) for r in streams if r["status"] in (401, 403)],
        "playlists_without_header": [r["path"] for r in streams if r["path"].lower().endswith(SIGNED_IN_STREAMS)
                                     and "Authorization" not in r["headers"]],
    }
    ok = facts["stream_requests"] > 0 and not facts["token_in_url"] and not facts["refused"] \
        and not facts["playlists_without_header"]
    return ok, facts
