# SPDX-License-Identifier: GPL-2.0-or-later
"""Scenario files: the JSON documents that fill the fake server (see README.md for the format).

Scenario records use the fake server's own lowerCamel keys; times may be relative to the moment
of loading ('now+30m', 'hour-2h', 'today+18h', a number of minutes) so a scenario stays valid on
any day. Records that are added or changed through the control API use the same keys."""

import datetime as _dt
import gc
import itertools

from .model import FLAG_NAMES, Programme
from .util import parse_guid, parse_span, resolve_time, stable_guid, to_ticks


class ScenarioError(ValueError):
    pass


def _time(value, anchor, what):
    try:
        return resolve_time(value, anchor)
    except ValueError as e:
        raise ScenarioError(f"{what}: {e}") from None


def _guid(value, what):
    gid = parse_guid(str(value))
    if gid is None:
        raise ScenarioError(f"{what}: {value!r} is not a GUID")
    return gid


def _flags(values, what):
    flags = frozenset(values or ())
    unknown = flags - set(FLAG_NAMES)
    if unknown:
        raise ScenarioError(f"{what}: unknown flags {sorted(unknown)}; known: {list(FLAG_NAMES)}")
    return flags


def load(state, scenario, replace=True):
    """Fills the state from a scenario document. With `replace` the state is reset first."""
    if not isinstance(scenario, dict):
        raise ScenarioError("a scenario is a JSON object")
    if replace:
        state.reset()
    anchor = state.now()
    state.load_anchor = anchor
    server = scenario.get("server") or {}
    for key, value in server.items():
        if key == "version":
            state.set_version(value)
        elif key == "id":
            state.server["id"] = _guid(value, "server.id")
        elif key in state.server:
            state.server[key] = value
        else:
            raise ScenarioError(f"server: unknown key {key!r}")
    for u in scenario.get("users") or []:
        add_user(state, u)
    for key in scenario.get("apiKeys") or []:
        state.api_keys[key] = {"name": "scenario"}
        state.remember_secret("apiKeys", key)
    for ch in scenario.get("channels") or []:
        add_channel(state, ch, anchor)
    if scenario.get("generate"):
        generate(state, anchor, **scenario["generate"])
    guide = scenario.get("guide")
    if guide:
        fill_guide(state, guide, scenario.get("channels") or [], anchor)
    for p in scenario.get("programmes") or []:
        add_programme(state, p, anchor)
    for st in scenario.get("seriesTimers") or []:
        add_series_timer(state, st, anchor)
    for t in scenario.get("timers") or []:
        add_timer(state, t, anchor)
    for r in scenario.get("recordings") or []:
        add_recording(state, r, anchor)
    for ud in scenario.get("userData") or []:
        add_user_data(state, ud, anchor)
    for seg in scenario.get("mediaSegments") or []:
        add_segment(state, seg)
    if scenario.get("media"):
        state.media = dict(scenario["media"])
    if "storage" in scenario:
        state.storage = scenario["storage"]
    for item_id, override in (scenario.get("playback") or {}).items():
        state.playback[_guid(item_id, "playback")] = override
    state.tick()
    return summary(state)


def summary(state):
    return {"version": state.version, "users": len(state.users), "tokens": len(state.tokens),
            "channels": len(state.channels), "programmes": len(state.programmes),
            "timers": len(state.timers), "seriesTimers": len(state.series_timers),
            "recordings": len(state.recordings)}


# ---------------------------------------------------------------- records

def add_user(state, u):
    if "name" not in u:
        raise ScenarioError("a user needs a name")
    user = {"name": u["name"], "password": u.get("password", ""),
            "administrator": u.get("administrator", False),
            "liveTvAccess": u.get("liveTvAccess", True), "liveTvManagement": u.get("liveTvManagement", True),
            "contentDeletion": u.get("contentDeletion", u.get("administrator", False)),
            "disabled": u.get("disabled", False)}
    if u.get("id"):
        user["id"] = _guid(u["id"], "user.id")
    state.add_user(user)
    for t in u.get("tokens") or []:
        t = {"token": t} if isinstance(t, str) else t
        state.issue_token(user, t.get("client", "Nivra PVR"), t.get("device", "Kodi"),
                          t.get("deviceId", stable_guid("device", t["token"])), t.get("version", "1.0.0"),
                          token=t["token"])
    return user


def add_channel(state, c, anchor=None):
    if "name" not in c:
        raise ScenarioError("a channel needs a name")
    ch = {"name": c["name"], "number": None if c.get("number") is None else str(c["number"]),
          "type": c.get("type", "TV")}
    if ch["type"] not in ("TV", "Radio"):
        raise ScenarioError(f"channel {c['name']!r}: type must be TV or Radio")
    if c.get("id"):
        ch["id"] = _guid(c["id"], "channel.id")
    image = c.get("image")
    if image:
        ch["imageTag"] = image if isinstance(image, str) else stable_guid("image", c["name"])
    for key in ("blurHash", "tunerUrl", "source", "overview", "externalId"):
        if c.get(key) is not None:
            ch[key] = c[key]
    return state.add_channel(ch)


def _channel_ref(state, ref, what):
    ch = state.find_channel(ref)
    if ch is None:
        raise ScenarioError(f"{what}: unknown channel {ref!r}")
    return ch


def make_programme(state, p, anchor, channel_id=None, start=None):
    what = f"programme {p.get('title')!r}"
    if "title" not in p:
        raise ScenarioError("a programme needs a title")
    channel_id = channel_id or _channel_ref(state, p.get("channel"), what)["id"]
    start = start or _time(p.get("start"), anchor, what)
    if start is None:
        raise ScenarioError(f"{what}: needs a start")
    if p.get("end") is not None:
        end = _time(p["end"], anchor, what)
    else:
        end = start + parse_span(p.get("minutes", p.get("duration", 30)))
    if end <= start:
        raise ScenarioError(f"{what}: ends before it starts")
    flags = _flags(p.get("flags"), what)
    season, episode = p.get("season"), p.get("episode")
    series_id = p.get("seriesId")
    if series_id is None and ("Series" in flags or p.get("episodeTitle") or season is not None):
        series_id = stable_guid("series", p["title"])
    premiere = p.get("premiereDate")
    return Programme(
        id=_guid(p["id"], what) if p.get("id") else stable_guid("programme", channel_id, start.isoformat()),
        channelId=channel_id, name=p["title"], start=start, end=end, overview=p.get("overview"),
        episodeTitle=p.get("episodeTitle"), genres=tuple(p.get("genres") or ()), flags=flags,
        season=season, episode=episode, year=p.get("year"), officialRating=p.get("officialRating"),
        communityRating=p.get("communityRating"),
        premiereDate=_time(premiere, anchor, what) if premiere is not None else None,
        imageTag=(p["image"] if isinstance(p.get("image"), str) else
                  stable_guid("image", p["title"]) if p.get("image") else None),
        seriesId=series_id,
        externalId=p.get("externalId") or f"{channel_id[:8]}-{start.strftime('%Y%m%d%H%M%S')}",
        dateCreated=anchor - _dt.timedelta(days=2))


def add_programme(state, p, anchor):
    return state.add_programme(make_programme(state, p, anchor))


def fill_guide(state, guide, channels, anchor):
    """Cycles each channel's 'lineup' of programme templates from guide.from to guide.to."""
    start0 = _time(guide.get("from", "hour-2h"), anchor, "guide.from")
    end0 = _time(guide.get("to", "hour+22h"), anchor, "guide.to")
    for c in channels:
        lineup = c.get("lineup")
        if not lineup:
            continue
        ch = _channel_ref(state, c.get("id") or c["name"], "guide")
        counters = {}
        start = _time(c["lineupFrom"], anchor, "lineupFrom") if c.get("lineupFrom") else start0
        for template in itertools.cycle(lineup):
            if start >= end0:
                break
            n = counters.get(template["title"], 0)
            counters[template["title"]] = n + 1
            p = dict(template)
            titles = template.get("episodeTitles")
            if titles:
                p["episodeTitle"] = titles[n % len(titles)]
            if template.get("episode") is not None:
                p["episode"] = template["episode"] + n
            p.pop("episodeTitles", None)
            prog = make_programme(state, p, anchor, channel_id=ch["id"], start=start)
            state.add_programme(prog)
            start = prog.end


def generate(state, anchor, channels=0, programmesPerChannel=0, programmeMinutes=30, start="hour-2h",
             images=True):
    """Large data with the server's real shapes: numbered channels, back-to-back programmes."""
    first = _time(start, anchor, "generate.start")
    length = _dt.timedelta(minutes=programmeMinutes)
    gc_was_enabled = gc.isenabled()
    gc.disable()  # hundreds of thousands of acyclic objects: the cycle collector only slows this down
    try:
        _generate(state, first, length, anchor, int(channels), int(programmesPerChannel), images)
    finally:
        if gc_was_enabled:
            gc.enable()


_GENERATED_GENRES = [("News",), ("Drama", "Crime"), ("Documentary",), ("Sports",), ("Film", "Thriller"), ("Kids",)]
_GENERATED_FLAGS = [frozenset({"News", "Live"}), frozenset({"Series"}), frozenset(), frozenset({"Sports", "Live"}),
                    frozenset({"Movie"}), frozenset({"Kids", "Series", "Repeat"})]


def _generate(state, first, length, anchor, channels, programmes, images):
    genres, flag_sets = _GENERATED_GENRES, _GENERATED_FLAGS
    created = anchor - _dt.timedelta(days=2)
    starts = [first + j * length for j in range(programmes + 1)]
    for i in range(channels):
        number = str(1000 + i)
        ch = state.add_channel({"name": f"Channel {number}", "number": number, "type": "TV",
                                "id": stable_guid("generated-channel", i),
                                **({"imageTag": stable_guid("generated-image", i)} if images else {})})
        lst = state.guide[ch["id"]]
        for j in range(programmes):
            k = (i + j) % len(genres)
            flags = flag_sets[k]
            series = "Series" in flags
            s = starts[j]
            title = f"Programme {j % 97} on {number}"
            p = Programme(id=f"{i:08x}{j:08x}9e4e7a7ed9e4e7a7", channelId=ch["id"], name=title, start=s,
                          end=starts[j + 1], overview=f"Generated programme {j} of channel {number}.",
                          episodeTitle=f"Episode {j}" if series else None, genres=genres[k], flags=flags,
                          season=1 if series else None, episode=j + 1 if series else None,
                          seriesId=f"{i:08x}{j % 97:08x}5e7e55e7e55e7e55" if series else None,
                          externalId=f"gen{i}-{j}", dateCreated=created)
            state.programmes[p.id] = p
            lst.append(p)  # generated back to back, so already sorted


def _programme_ref(state, ref, anchor, what):
    """A programme by id; {"channel": ref, "at": time} for the one airing then; or
    {"channel": ref, "title": text, "at": time} for the first with that title starting at or after then."""
    if isinstance(ref, dict):
        ch = _channel_ref(state, ref.get("channel"), what)
        when = _time(ref.get("at", "now"), anchor, what)
        if ref.get("title"):
            p = next((x for x in state.guide.get(ch["id"], []) if x.name == ref["title"] and x.start >= when), None)
        else:
            p = state.programme_at(ch["id"], when)
    else:
        p = state.programmes.get(parse_guid(str(ref)) or "")
    if p is None:
        raise ScenarioError(f"{what}: no programme {ref!r}")
    return p


_TIMER_KEYS = ("prePaddingSeconds", "postPaddingSeconds", "isPrePaddingRequired", "isPostPaddingRequired",
               "keepUntil", "status", "priority")


def add_timer(state, t, anchor):
    what = "timer"
    values = {k: t[k] for k in _TIMER_KEYS if k in t}
    if t.get("id"):
        values["id"] = _guid(t["id"], what)
    if t.get("programme") is not None:
        p = _programme_ref(state, t["programme"], anchor, what)
        return state.timer_from_programme(p, **values)
    ch = _channel_ref(state, t.get("channel"), what)
    start = _time(t.get("start"), anchor, what)
    end = _time(t["end"], anchor, what) if t.get("end") is not None else start + parse_span(t.get("minutes", 30))
    return state.new_timer(channelId=ch["id"], name=t.get("name"), overview=t.get("overview"),
                           start=start, end=end, **values)


def add_series_timer(state, s, anchor):
    what = "series timer"
    p = _programme_ref(state, s.get("programme"), anchor, what)
    st = {"id": _guid(s["id"], what) if s.get("id") else stable_guid("series-timer", p.seriesId or p.name),
          "externalId": stable_guid("series-timer-external", p.id),
          "seriesId": p.seriesId or stable_guid("series", p.name), "channelId": p.channelId,
          "programId": p.id, "externalProgramId": p.externalId, "name": s.get("name", p.name),
          "overview": p.overview, "start": p.start, "end": p.end, "priority": s.get("priority", 0),
          "days": s.get("days", ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"]),
          "imageItemId": p.id if p.imageTag else None, "imageTag": p.imageTag}
    if p.seriesId is None:
        p.seriesId = st["seriesId"]
    for key in ("recordAnyTime", "recordAnyChannel", "recordNewOnly", "skipEpisodesInLibrary", "keepUpTo",
                "keepUntil", "prePaddingSeconds", "postPaddingSeconds", "isPrePaddingRequired",
                "isPostPaddingRequired"):
        if key in s:
            st[key] = s[key]
    return state.add_series_timer(st)


_RECORDING_KEYS = ("name", "type", "overview", "seriesName", "season", "episode", "episodeTitle", "year",
                   "officialRating", "path", "size", "container", "seasonName", "source", "genres")


def add_recording(state, r, anchor):
    what = f"recording {r.get('name')!r}"
    rec = {k: r[k] for k in _RECORDING_KEYS if k in r}
    if r.get("programme") is not None:
        p = _programme_ref(state, r["programme"], anchor, what)
        rec.setdefault("name", p.episodeTitle if (p.episodeTitle and not r.get("inProgress")) else p.name)
        if p.episodeTitle or p.has("Series"):
            rec.setdefault("seriesName", p.name)
            rec.setdefault("episodeTitle", p.episodeTitle)
            rec.setdefault("seriesId", p.seriesId)
        for key, value in (("overview", p.overview), ("season", p.season), ("episode", p.episode),
                           ("year", p.year), ("officialRating", p.officialRating), ("genres", list(p.genres))):
            rec.setdefault(key, value)
        rec.setdefault("flags", sorted(p.flags))
        rec.setdefault("channelId", p.channelId)
        rec.setdefault("start", p.start)
        rec.setdefault("end", p.end)
        if p.imageTag:
            rec.setdefault("imageTag", p.imageTag)
    if "name" not in rec:
        raise ScenarioError("a recording needs a name or a programme")
    if r.get("id"):
        rec["id"] = _guid(r["id"], what)
    if r.get("flags") is not None:
        rec["flags"] = sorted(_flags(r["flags"], what))
    for key in ("dateCreated", "premiereDate", "start", "end"):
        if r.get(key) is not None:
            rec[key] = _time(r[key], anchor, what)
    if r.get("channel") is not None:
        rec["channelId"] = _channel_ref(state, r["channel"], what)["id"]
    image = r.get("image")
    if image:
        rec["imageTag"] = image if isinstance(image, str) else stable_guid("image", rec["name"])
    series_image = r.get("seriesImage")
    if series_image:
        rec["seriesImageTag"] = (series_image if isinstance(series_image, str)
                                 else stable_guid("image", rec.get("seriesName")))
    if r.get("minutes") is not None:
        rec["runTimeTicks"] = to_ticks(parse_span(r["minutes"]))
    elif r.get("runTimeTicks") is not None:
        rec["runTimeTicks"] = int(r["runTimeTicks"])
    rec["inProgress"] = bool(r.get("inProgress"))
    if rec["inProgress"]:
        if not (rec.get("channelId") and rec.get("start") and rec.get("end")):
            raise ScenarioError(f"{what}: a recording in progress needs a channel (or programme), start and end")
        rec["type"] = "Recording"
    elif rec.get("runTimeTicks") is None and rec.get("start") and rec.get("end"):
        rec["runTimeTicks"] = to_ticks(rec["end"] - rec["start"])
    if rec.get("type") == "Recording" and not rec["inProgress"]:
        rec["type"] = "Video"
    if rec["inProgress"] and not rec.get("type"):
        rec["type"] = "Recording"
    rec = state.add_recording(rec)
    if rec["inProgress"] and not rec.get("timerId"):
        p = state.programme_at(rec["channelId"], rec["start"])
        values = {"status": "InProgress"}
        # A recording in progress is written by its programme's timer, an existing one included.
        existing = state.timer_for_programme(p.id) if p is not None and p.start == rec["start"] else None
        if existing is not None:
            existing["status"] = "InProgress"
            state.timers_changed()
            t = existing
        elif p is not None and p.start == rec["start"]:
            t = state.timer_from_programme(p, **values)
        else:
            t = state.new_timer(channelId=rec["channelId"], name=rec["name"], overview=rec.get("overview"),
                                start=rec["start"], end=rec["end"], **values)
        rec["timerId"] = t["id"]
        rec["seriesTimerId"] = t.get("seriesTimerId")
    if r.get("played") is not None or r.get("playbackPositionTicks") is not None:
        for u in state.users.values():
            state.set_user_data(u["id"], rec["id"], played=r.get("played"),
                                playbackPositionTicks=r.get("playbackPositionTicks"),
                                playCount=1 if r.get("played") else None,
                                lastPlayedDate=anchor - _dt.timedelta(days=1))
    return rec


def add_user_data(state, ud, anchor):
    u = state.find_user(ud.get("user")) if ud.get("user") else next(iter(state.users.values()), None)
    if u is None:
        raise ScenarioError(f"userData: unknown user {ud.get('user')!r}")
    item_id = parse_guid(str(ud.get("item")))
    kind, _ = state.find_item(item_id)
    if kind is None:
        raise ScenarioError(f"userData: unknown item {ud.get('item')!r}")
    last = ud.get("lastPlayedDate")
    return state.set_user_data(u["id"], item_id, played=ud.get("played"),
                               playbackPositionTicks=ud.get("playbackPositionTicks"),
                               playCount=ud.get("playCount"), isFavorite=ud.get("isFavorite"),
                               likes=ud.get("likes"), rating=ud.get("rating"),
                               lastPlayedDate=_time(last, anchor, "userData") if last is not None else None)


SEGMENT_TYPES = ("Unknown", "Commercial", "Preview", "Recap", "Outro", "Intro")


def add_segment(state, seg):
    """A media segment: {"item", "type", "start", "end"} with spans from the start of the media
    ("12m30s"; a plain number counts as minutes), or "startTicks"/"endTicks"."""
    item_id = _guid(seg.get("item"), "mediaSegment.item")
    kind = seg.get("type", "Commercial")
    if kind not in SEGMENT_TYPES:
        raise ScenarioError(f"mediaSegment: unknown type {kind!r}")

    def ticks(key):
        if seg.get(key + "Ticks") is not None:
            return int(seg[key + "Ticks"])
        if seg.get(key) is None:
            raise ScenarioError(f"mediaSegment: needs {key} or {key}Ticks")
        return to_ticks(parse_span(seg[key]))

    start, end = ticks("start"), ticks("end")
    s = {"Id": _guid(seg["id"], "mediaSegment.id") if seg.get("id") else stable_guid("segment", item_id, kind, start),
         "ItemId": item_id, "Type": kind, "StartTicks": start, "EndTicks": end}
    state.segments.setdefault(item_id, []).append(s)
    state.segments[item_id].sort(key=lambda x: x["StartTicks"])
    return s
