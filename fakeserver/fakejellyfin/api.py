# SPDX-License-Identifier: GPL-2.0-or-later
"""The Jellyfin HTTP API of the fake server: one handler per endpoint.

A handler gets a `Context` (parsed request, the caller's identity) and returns a `Response` or raises
`ApiError`; `routes` says which handler answers which path and checks authentication and policies
before it."""

import bisect
import json

from . import dto, playback, streams
from .context import CIDict
from .dto import ItemOptions
from .responses import Response, json_response, no_content
from .state import DAYS, ApiError
from .util import MIN_DATE, parse_date, parse_guid


# ---------------------------------------------------------------- enums

ITEM_FIELDS = {f.lower(): f for f in (
    "Overview", "ChannelInfo", "ChannelImage", "Genres", "DateCreated", "ProviderIds", "People", "Studios",
    "Tags", "Etag", "SortName", "ExternalUrls", "Taglines", "RemoteTrailers", "PrimaryImageAspectRatio",
    "DisplayPreferencesId", "CanDelete", "CanDownload", "ParentId", "Width", "Height", "MediaSources",
    "MediaStreams", "Path", "Chapters", "ItemCounts", "OriginalTitle", "SeriesStudio", "SpecialFeatureCount",
    "Trickplay", "AirTime", "BasicSyncInfo", "CumulativeRunTimeTicks", "EnableMediaSourceDisplay",
    "ExtraIds", "InheritedParentalRatingValue", "MediaSourceCount", "ProductionLocations", "RecursiveItemCount",
    "ChildCount", "SeriesPrimaryImage", "ServiceName", "ExternalEtag", "PresentationUniqueKey",
    "ScreenshotImageTags", "HomePageUrl", "ThemeSongIds", "ThemeVideoIds", "ExternalSeriesId",
    "SeriesPresentationUniqueKey")}
REMOVED_IN_1011 = {"HomePageUrl", "ServiceName", "ScreenshotImageTags", "SeriesPrimaryImage", "ThemeSongIds",
                   "ThemeVideoIds", "ExternalEtag", "PresentationUniqueKey", "InheritedParentalRatingValue",
                   "ExternalSeriesId", "SeriesPresentationUniqueKey"}


def _fields(ctx, values=None):
    out = set()
    for name in (ctx.q_list("fields") if values is None else values):
        canonical = ITEM_FIELDS.get(str(name).lower())
        if canonical and not (ctx.state.version == "10.11" and canonical in REMOVED_IN_1011):
            out.add(canonical)
    return out


def _item_options(ctx, user, values=None):
    v = values or {}

    def pick(name, getter):
        return v[name] if name in v else getter(name)
    enable_images = pick("enableImages", lambda n: ctx.q_bool(n, True))
    types = pick("enableImageTypes", lambda n: ctx.q_list(n) if ctx.q(n) is not None else None)
    return ItemOptions(
        fields=_fields(ctx, v.get("fields")),
        enable_images=True if enable_images is None else enable_images,
        image_type_limit=pick("imageTypeLimit", lambda n: ctx.q_int(n)),
        enable_image_types=None if types is None else {t.capitalize() for t in types},
        user=user,
        enable_user_data=pick("enableUserData", lambda n: ctx.q_bool(n, True)) is not False,
        add_current_program=ctx.q_bool("addCurrentProgram", True))


def _page(items, start_index, limit):
    start_index = start_index or 0
    end = None if limit is None else start_index + max(limit, 0)
    return items[start_index:end]


def _query_result(items, total, start_index):
    return {"Items": items, "TotalRecordCount": total, "StartIndex": start_index or 0}


# ---------------------------------------------------------------- system

def ping(ctx):
    return json_response("Jellyfin Server")


def public_info(ctx):
    st = ctx.state
    return json_response({
        "LocalAddress": st.base_url, "ServerName": st.server["name"], "Version": st.full_version,
        "ProductName": "Jellyfin Server", "OperatingSystem": "", "Id": st.server["id"],
        "StartupWizardCompleted": True})


def storage(ctx):
    return json_response(ctx.state.storage_info())


# ---------------------------------------------------------------- users and sign-in

def get_user(ctx):
    uid = ctx.path_guid("userId")
    u = ctx.state.users.get(uid)
    if u is None:
        raise ApiError.string(404, "User not found")
    return json_response(dto.user(ctx.state, u))


def authenticate_by_name(ctx):
    client, device, device_id, version = ctx.client_fields()
    body = ctx.json_body()
    username = body.get("Username")
    if not isinstance(username, str) or not username:
        raise ApiError(400, "validation", "The Username field is required.", "Username")
    u, token = ctx.state.authenticate_by_name(username, body.get("Pw"), client, device, device_id, version)
    return json_response(dto.authentication_result(ctx.state, u, token, ctx.client_ip, ctx.state.now()))


def quick_connect_enabled(ctx):
    return json_response(bool(ctx.state.server["quickConnectEnabled"]))


def quick_connect_initiate(ctx):
    client, device, device_id, version = ctx.client_fields()
    req = ctx.state.initiate_quick_connect(client, device, device_id, version)
    return json_response(dto.quick_connect(req))


def quick_connect_connect(ctx):
    secret = ctx.q("secret")
    if not secret:
        raise ApiError(400, "validation", "The secret field is required.", "secret")
    ctx.state.require_quick_connect()
    req = ctx.state.quick_connect.get(secret)
    if req is None:
        raise ApiError.string(404, "Unknown secret")
    return json_response(dto.quick_connect(req))


def quick_connect_authorize(ctx):
    code = ctx.q("code")
    if not code:
        raise ApiError(400, "validation", "The code field is required.", "code")
    user = ctx.target_user()
    if user is None:
        raise ApiError.text(403)
    ctx.state.authorize_quick_connect(code, user)
    return json_response(True)


def authenticate_with_quick_connect(ctx):
    body = ctx.json_body()
    secret = body.get("Secret")
    if not isinstance(secret, str) or not secret:
        raise ApiError(400, "validation", "The Secret field is required.", "Secret")
    st = ctx.state
    if not st.server["quickConnectEnabled"]:
        raise ApiError.text(401)
    st.expire_quick_connect()
    req = st.quick_connect.get(secret)
    if req is None or not req["authenticated"] or req["token"] not in st.tokens:
        raise ApiError.text(404)
    token = st.tokens[req["token"]]
    u = st.users[token["userId"]]
    return json_response(dto.authentication_result(st, u, token, ctx.client_ip, st.now()))


def logout(ctx):
    ctx.state.tokens.pop(ctx.token, None)
    return no_content()


# ---------------------------------------------------------------- live TV: channels

def _sort(items, keys, orders, key_funcs):
    """Stable multi-key sort: the last key is applied first."""
    for i in range(len(keys) - 1, -1, -1):
        func = key_funcs.get(keys[i].lower())
        if func is None:
            continue
        descending = (orders[i] if i < len(orders) else (orders[-1] if orders else "Ascending")).lower() == "descending"
        items.sort(key=func, reverse=descending)
    return items


def get_channels(ctx):
    st = ctx.state
    user = ctx.target_user()
    opts = _item_options(ctx, user)
    now = st.now()
    channels = list(st.channels.values())
    kind = ctx.q("type")
    if kind:
        if kind.lower() not in ("tv", "radio"):
            raise ApiError.invalid("type", kind)
        channels = [c for c in channels if c["type"].lower() == kind.lower()]

    def favourite(c):
        return user is not None and st.userdata.get((user["id"], c["id"]), {}).get("isFavorite", False)
    is_fav = ctx.q_bool("isFavorite")
    if is_fav is not None:
        channels = [c for c in channels if favourite(c) == is_fav]
    sort_by = ctx.q_list("sortBy") + ["SortName"]
    orders = ctx.q_list("sortOrder")
    orders = orders + [orders[-1] if orders else "Ascending"] * (len(sort_by) - len(orders))
    orders[-1] = "Ascending"
    _sort(channels, sort_by, orders, {
        "sortname": st.channel_sort_name, "name": lambda c: c["name"].lower(),
        "datecreated": lambda c: c.get("dateCreated") or now,
        "isfavoriteorliked": favourite})
    if ctx.q_bool("enableFavoriteSorting", False):
        channels.sort(key=lambda c: not favourite(c))
    start, limit = ctx.q_int("startIndex"), ctx.q_int("limit")
    page = [dto.channel(st, c, opts, now) for c in _page(channels, start, limit)]
    return json_response(_query_result(page, len(channels), start))


def get_channel(ctx):
    cid = ctx.path_guid("channelId")
    ch = ctx.state.channels.get(cid)
    if ch is None:
        raise ApiError.not_found()
    return json_response(dto.channel(ctx.state, ch, _item_options(ctx, ctx.target_user()), ctx.state.now()))


# ---------------------------------------------------------------- live TV: programmes

def _programs(ctx, p):
    """The programme query; `p` holds the parameters (from the query string or the POST body)."""
    st = ctx.state
    user = p["user"]
    opts = _item_options(ctx, user, p["options"])
    now = st.now()
    channel_ids = p["channelIds"]
    if channel_ids:
        lists = [st.guide.get(c, []) for c in dict.fromkeys(channel_ids)]
    else:
        lists = list(st.guide.values())
    lo, hi = p["minStartDate"], p["maxStartDate"]
    min_end, max_end = p["minEndDate"], p["maxEndDate"]
    genres = {g.lower() for g in p["genres"]}
    picked = []
    for lst in lists:
        i = bisect.bisect_left(lst, lo, key=lambda x: x.start) if lo else 0
        j = bisect.bisect_right(lst, hi, key=lambda x: x.start) if hi else len(lst)
        for prog in lst[i:j]:
            if min_end and prog.end < min_end:
                continue
            if max_end and prog.end > max_end:
                continue
            if p["hasAired"] is not None and (prog.end <= now) != p["hasAired"]:
                continue
            if p["isAiring"] is not None and (prog.start <= now <= prog.end) != p["isAiring"]:
                continue
            if genres and not genres & {g.lower() for g in prog.genres}:
                continue
            flag_ok = True
            for flag, want in p["flags"].items():
                if want is not None and prog.has(flag) != want:
                    flag_ok = False
            if not flag_ok:
                continue
            if p["seriesTimerId"]:
                t = st.timer_for_programme(prog.id)
                if not t or t.get("seriesTimerId") != p["seriesTimerId"]:
                    continue
            picked.append(prog)
    sort_by = p["sortBy"] or ["StartDate"]
    _sort(picked, sort_by, p["sortOrder"], {
        "startdate": lambda x: x.start, "enddate": lambda x: x.end, "sortname": lambda x: x.name.lower(),
        "name": lambda x: x.name.lower(), "runtime": lambda x: x.end - x.start,
        "premieredate": lambda x: x.premiereDate or x.start,
        "datecreated": lambda x: x.dateCreated or x.start})
    start, limit = p["startIndex"], p["limit"]
    page = [dto.programme(st, prog, opts) for prog in _page(picked, start, limit)]
    total = len(picked) if p["enableTotalRecordCount"] else 0
    return json_response(_query_result(page, total, start))


def _valid_guids(values):
    return [g for g in (parse_guid(v) for v in values) if g]


def get_programs(ctx):
    p = {"user": ctx.target_user(), "options": None,
         "channelIds": _valid_guids(ctx.q_list("channelIds")),
         "minStartDate": ctx.q_date("minStartDate"), "maxStartDate": ctx.q_date("maxStartDate"),
         "minEndDate": ctx.q_date("minEndDate"), "maxEndDate": ctx.q_date("maxEndDate"),
         "hasAired": ctx.q_bool("hasAired"), "isAiring": ctx.q_bool("isAiring"),
         "genres": [g for g in (ctx.q("genres") or "").split("|") if g],
         "flags": {"Movie": ctx.q_bool("isMovie"), "Series": ctx.q_bool("isSeries"), "News": ctx.q_bool("isNews"),
                   "Kids": ctx.q_bool("isKids"), "Sports": ctx.q_bool("isSports")},
         "seriesTimerId": ctx.q("seriesTimerId"), "sortBy": ctx.q_list("sortBy"),
         "sortOrder": ctx.q_list("sortOrder"), "startIndex": ctx.q_int("startIndex"), "limit": ctx.q_int("limit"),
         "enableTotalRecordCount": ctx.q_bool("enableTotalRecordCount", True)}
    return _programs(ctx, p)


def post_programs(ctx):
    b = ctx.json_body(required=False)

    def date(name):
        value = b.get(name)
        if value is None:
            return None
        parsed = parse_date(value) if isinstance(value, str) else None
        if parsed is None:
            raise ApiError.invalid(name, value)
        return parsed
    uid = parse_guid(b.get("UserId")) if isinstance(b.get("UserId"), str) else None
    user = ctx.user
    if uid:
        if ctx.user is not None and uid != ctx.user["id"] and not ctx.user.get("administrator"):
            raise ApiError.text(403)
        user = ctx.state.users.get(uid)
    p = {"user": user,
         "options": {"fields": b.get("Fields") or [], "enableImages": b.get("EnableImages"),
                     "imageTypeLimit": b.get("ImageTypeLimit"), "enableImageTypes": b.get("EnableImageTypes"),
                     "enableUserData": b.get("EnableUserData")},
         "channelIds": _valid_guids(b.get("ChannelIds") or []),
         "minStartDate": date("MinStartDate"), "maxStartDate": date("MaxStartDate"),
         "minEndDate": date("MinEndDate"), "maxEndDate": date("MaxEndDate"),
         "hasAired": b.get("HasAired"), "isAiring": b.get("IsAiring"), "genres": b.get("Genres") or [],
         "flags": {"Movie": b.get("IsMovie"), "Series": b.get("IsSeries"), "News": b.get("IsNews"),
                   "Kids": b.get("IsKids"), "Sports": b.get("IsSports")},
         "seriesTimerId": b.get("SeriesTimerId"), "sortBy": b.get("SortBy") or [],
         "sortOrder": b.get("SortOrder") or [], "startIndex": b.get("StartIndex"), "limit": b.get("Limit"),
         "enableTotalRecordCount": b.get("EnableTotalRecordCount", True) is not False}
    if p["options"]["enableImages"] is None:
        del p["options"]["enableImages"]
    if p["options"]["enableImageTypes"] is None:
        del p["options"]["enableImageTypes"]
    return _programs(ctx, p)


# ---------------------------------------------------------------- playback

def playback_info(ctx):
    st = ctx.state
    item_id = ctx.path_guid("itemId")
    body = ctx.json_body(required=False) if ctx.method == "POST" else CIDict({})
    request = {}
    names = ("UserId", "MaxStreamingBitrate", "StartTimeTicks", "AudioStreamIndex", "SubtitleStreamIndex",
             "MaxAudioChannels", "MediaSourceId", "LiveStreamId", "DeviceProfile", "EnableDirectPlay",
             "EnableDirectStream", "EnableTranscoding", "AllowVideoStreamCopy", "AllowAudioStreamCopy",
             "AutoOpenLiveStream")
    for name in names:
        if body.get(name) is not None:
            request[name] = body.get(name)
        if name != "DeviceProfile" and ctx.q(name) is not None:
            request[name] = ctx.q_bool(name) if name.startswith(("Enable", "Allow", "Auto")) else ctx.q(name)
    for name in ("MaxStreamingBitrate", "StartTimeTicks"):
        if isinstance(request.get(name), str):
            try:
                request[name] = int(request[name])
            except ValueError:
                raise ApiError.invalid(name, request[name]) from None
    request["DeviceId"] = ctx.auth.get("DeviceId")
    kind, item = st.find_item(item_id)
    if kind not in ("channel", "recording", "programme"):
        raise ApiError.not_found()
    return json_response(playback.playback_info(st, kind, item, request, ctx.token))


def close_live_stream(ctx):
    live_stream_id = ctx.q("liveStreamId")
    if not live_stream_id:
        raise ApiError(400, "validation", "The liveStreamId field is required.", "liveStreamId")
    streams.close_live_stream(ctx.state, live_stream_id)
    return no_content()


def playing_report(ctx):
    """Session playback reports, recorded in order: a start or progress report is the session's
    check-in, a stop report ends its playback and, with a LiveStreamId, closes that stream; the
    position of a progress or stop report becomes the recording's play state (a progress report
    without one leaves it; a stop without one counts as played to the end)."""
    st = ctx.state
    kind = {"/sessions/playing": "Start", "/sessions/playing/progress": "Progress",
            "/sessions/playing/stopped": "Stopped"}[ctx.path.lower().rstrip("/")]
    body = ctx.json_body(required=False)
    # recorded as sent, member names in their own case
    sent = json.loads(ctx.body.decode("utf-8")) if body else {}
    user_id = ctx.user["id"] if ctx.user else None
    st.session_reports.append({"kind": kind, "userId": user_id, "time": st.now(), "body": sent})
    if kind == "Stopped" and isinstance(body.get("LiveStreamId"), str):
        streams.close_live_stream(st, body.get("LiveStreamId"))
    item_id = parse_guid(body.get("ItemId")) if isinstance(body.get("ItemId"), str) else None
    position = body.get("PositionTicks") if isinstance(body.get("PositionTicks"), int) else None
    session_id = st.session_id_of(ctx.token)
    if kind == "Stopped":
        st.playback_stopped(session_id, user_id, item_id, position, body.get("Failed") is True)
        return no_content()
    st.check_in(session_id, user_id, item_id, body)
    if user_id is None or item_id not in st.recordings:
        return no_content()
    if kind == "Start":
        st.playback_started(user_id, item_id)
    elif position is not None:
        st.update_play_state(user_id, item_id, st.runtime_of("recording", st.recordings[item_id]), position)
    return no_content()


# ---------------------------------------------------------------- timers

def get_timers(ctx):
    st = ctx.state
    channel_id = ctx.q("channelId")
    series_timer_id = ctx.q("seriesTimerId")
    is_active = ctx.q_bool("isActive")
    is_scheduled = ctx.q_bool("isScheduled")
    timers = [t for t in st.timers.values() if t["status"] != "Completed"]
    if channel_id:
        cid = parse_guid(channel_id)
        timers = [t for t in timers if t["channelId"] == cid]
    if series_timer_id:
        timers = [t for t in timers if t.get("seriesTimerId") == series_timer_id]
    if is_active:
        timers = [t for t in timers if t["status"] == "InProgress"]
    if is_scheduled:
        timers = [t for t in timers if t["status"] == "New"]
    timers.sort(key=lambda t: t["start"])
    items = [dto.timer(st, t) for t in timers]
    return json_response(_query_result(items, len(items), 0))


def get_timer(ctx):
    t = ctx.state.timers.get(ctx.params["timerId"])
    if t is None:
        raise ApiError.text(404)
    return json_response(dto.timer(ctx.state, t))


def timer_defaults(ctx):
    st = ctx.state
    program_id = ctx.q("programId")
    defaults = {"start": None, "end": None, "prePaddingSeconds": st.server["prePaddingSeconds"],
                "postPaddingSeconds": st.server["postPaddingSeconds"], "days": DAYS}
    if program_id:
        pid = parse_guid(program_id)
        p = st.programmes.get(pid) if pid else None
        if p is None:
            raise ApiError.text(500)
        ch = st.channels.get(p.channelId)
        defaults.update(channelId=p.channelId, programId=p.id, externalProgramId=p.externalId, name=p.name,
                        overview=p.overview, start=p.start, end=p.end, recordNewOnly=not p.is_repeat,
                        imageItemId=p.id if p.imageTag else None, imageTag=p.imageTag)
        if ch is None:
            defaults.pop("channelId")
    else:
        defaults.update(start=MIN_DATE, end=MIN_DATE)
    return json_response(dto.series_timer(st, defaults, defaults=True))


def create_timer(ctx):
    ctx.state.create_timer(ctx.json_body())
    ctx.state.tick()
    return no_content()


def update_timer(ctx):
    """The server reads the timer from the body, not from the path."""
    ctx.state.update_timer(ctx.json_body())
    return no_content()


def delete_timer(ctx):
    ctx.state.cancel_timer(ctx.params["timerId"])
    return no_content()


def get_series_timers(ctx):
    st = ctx.state
    items = list(st.series_timers.values())
    sort_by = (ctx.q("sortBy") or "SortName").lower()
    descending = (ctx.q("sortOrder") or "Ascending").lower() == "descending"
    if sort_by == "priority":
        items.sort(key=lambda s: s.get("priority", 0), reverse=descending)
    else:
        items.sort(key=lambda s: (s.get("name") or "").lower(), reverse=descending)
    out = [dto.series_timer(st, s) for s in items]
    return json_response(_query_result(out, len(out), 0))


def get_series_timer(ctx):
    s = ctx.state.series_timers.get(ctx.params["timerId"])
    if s is None:
        raise ApiError.text(404)
    return json_response(dto.series_timer(ctx.state, s))


def create_series_timer(ctx):
    ctx.state.create_series_timer(ctx.json_body())
    ctx.state.tick()
    return no_content()


def update_series_timer(ctx):
    ctx.state.update_series_timer(ctx.json_body())
    ctx.state.tick()
    return no_content()


def delete_series_timer(ctx):
    ctx.state.cancel_series_timer(ctx.params["timerId"])
    return no_content()


# ---------------------------------------------------------------- recordings and items

def get_recordings(ctx):
    st = ctx.state
    user = ctx.target_user()
    start = ctx.q_int("startIndex")
    if user is None:
        return json_response(_query_result([], 0, start))
    opts = _item_options(ctx, user)
    recs = list(st.recordings.values())
    in_progress = ctx.q_bool("isInProgress")
    if in_progress is not None:
        recs = [r for r in recs if bool(r.get("inProgress")) == in_progress]
    for param, test in (("isMovie", lambda r: r["type"] == "Movie"),
                        ("isSeries", lambda r: r["type"] == "Episode"),
                        ("isSports", lambda r: "sports" in {g.lower() for g in r.get("genres") or []}),
                        ("isKids", lambda r: "kids" in {g.lower() for g in r.get("genres") or []})):
        want = ctx.q_bool(param)
        if want is not None:
            recs = [r for r in recs if test(r) == want]
    ctx.q_bool("isNews"), ctx.q_bool("isLibraryItem"), ctx.q_guid("channelId")  # accepted, ignored
    recs.sort(key=lambda r: r["dateCreated"], reverse=True)
    now = st.now()
    page = [dto.recording(st, r, opts, now) for r in _page(recs, start, ctx.q_int("limit"))]
    total = len(recs) if ctx.q_bool("enableTotalRecordCount", True) else 0
    return json_response(_query_result(page, total, start))


def delete_item(ctx):
    st = ctx.state
    item_id = ctx.path_guid("itemId")
    kind, item = st.find_item(item_id)
    if kind is None:
        raise ApiError.not_found()
    allowed = ctx.api_key or (ctx.user is not None
                              and (ctx.user.get("contentDeletion") or ctx.user.get("administrator")))
    if kind != "recording" or not allowed:
        raise ApiError.string(401, "Unauthorized access")
    st.delete_recording(item_id)
    return no_content()


def delete_recording(ctx):
    ctx.state.delete_recording(ctx.path_guid("recordingId"))
    return no_content()


def _user_item(ctx):
    item_id = ctx.path_guid("itemId")
    user = ctx.target_user()
    if user is None:
        raise ApiError.not_found()
    kind, item = ctx.state.find_item(item_id)
    if kind is None:
        raise ApiError.not_found()
    return user, kind, item


def _user_data_answer(ctx, user, kind, item):
    return json_response(dto.user_data(ctx.state, user, kind, item, ctx.state.runtime_of(kind, item)))


def mark_played(ctx):
    user, kind, item = _user_item(ctx)
    date_played = None
    if ctx.q("datePlayed"):
        date_played = ctx.q_date("datePlayed")
    ctx.state.mark_played(user["id"], item["id"] if isinstance(item, dict) else item.id, date_played)
    return _user_data_answer(ctx, user, kind, item)


def mark_unplayed(ctx):
    user, kind, item = _user_item(ctx)
    ctx.state.mark_unplayed(user["id"], item["id"] if isinstance(item, dict) else item.id)
    return _user_data_answer(ctx, user, kind, item)


def get_user_item_data(ctx):
    user, kind, item = _user_item(ctx)
    return _user_data_answer(ctx, user, kind, item)


def update_user_item_data(ctx):
    try:
        user, kind, item = _user_item(ctx)
    except ApiError as e:
        if e.status == 403:
            raise ApiError.string(403, "User is not allowed to update this item user data.") from None
        raise
    body = ctx.json_body()
    changes = {}
    for member, key, json_type in (("PlaybackPositionTicks", "playbackPositionTicks", int),
                                   ("PlayCount", "playCount", int), ("IsFavorite", "isFavorite", bool),
                                   ("Likes", "likes", bool), ("Played", "played", bool), ("Rating", "rating", float)):
        value = body.get(member)
        if value is not None:
            changes[key] = _body_value(member, value, json_type)
    if body.get("LastPlayedDate") is not None:
        parsed = parse_date(body.get("LastPlayedDate")) if isinstance(body.get("LastPlayedDate"), str) else None
        if parsed is None:
            raise ApiError.invalid("LastPlayedDate", body.get("LastPlayedDate"))
        changes["lastPlayedDate"] = parsed
    ctx.state.set_user_data(user["id"], item["id"] if isinstance(item, dict) else item.id, **changes)
    return _user_data_answer(ctx, user, kind, item)


def _body_value(member, value, kind):
    """A body member of a JSON type; numbers may also come as strings."""
    if kind is bool:
        if isinstance(value, bool):
            return value
    elif isinstance(value, str):
        try:
            return kind(value)
        except ValueError:
            pass
    elif isinstance(value, (int, float)) and not isinstance(value, bool):
        if kind is float or float(value).is_integer():
            return kind(value)
    raise ApiError.invalid(member, value)


SEGMENT_TYPES = {t.lower(): t for t in ("Unknown", "Commercial", "Preview", "Recap", "Outro", "Intro")}


def media_segments(ctx):
    item_id = ctx.path_guid("itemId")
    kind, _ = ctx.state.find_item(item_id)
    if kind is None:
        raise ApiError.not_found()
    wanted = set()
    for value in ctx.query.get("includesegmenttypes", []):
        canonical = SEGMENT_TYPES.get(value.strip().lower())
        if canonical is None:
            raise ApiError.invalid("includeSegmentTypes", value)
        wanted.add(canonical)
    items = [s for s in ctx.state.segments.get(item_id, []) if not wanted or s["Type"] in wanted]
    return json_response(_query_result(items, len(items), 0))


def item_image(ctx):
    item_id = ctx.path_guid("itemId")
    kind, item = ctx.state.find_item(item_id)
    if kind is None:
        raise ApiError.not_found()
    image_type = ctx.params["imageType"]
    tag = item.get("imageTag") if isinstance(item, dict) else item.imageTag
    name = item.get("name") if isinstance(item, dict) else item.name
    if image_type.lower() != "primary" or not tag:
        raise ApiError.string(404, f"{name} does not have an image of type {image_type.capitalize()}")
    body = streams.placeholder_png(tag)
    headers = [("Content-Disposition", "attachment"),
               ("Last-Modified", ctx.state.load_anchor.strftime("%a, %d %b %Y %H:%M:%S GMT")), ("Age", "0")]
    if ctx.q("tag"):
        headers.insert(0, ("Cache-Control", "public, max-age=31536000"))
    return Response(200, b"" if ctx.method == "HEAD" else body, "image/png", headers,
                    length=len(body) if ctx.method == "HEAD" else None)
