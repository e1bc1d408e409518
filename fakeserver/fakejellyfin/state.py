# SPDX-License-Identifier: GPL-2.0-or-later
"""All of the fake server's state in one class, and the server-side behaviour that changes it.

Every public method expects the caller to hold `state.lock`. The HTTP layer takes the lock once per
request, so a request sees and leaves a consistent state."""

import bisect
import datetime as _dt
import threading

from .util import (MIN_DATE, parse_date, parse_guid, new_guid, new_qc_code, new_qc_secret, new_token, stable_guid,
                   to_ticks, utcnow)

DAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"]
# A timer's paddings in a posted body, with the value the server's DTO gives one the body leaves out.
_PADDING_MEMBERS = (("PrePaddingSeconds", "prePaddingSeconds", 0), ("PostPaddingSeconds", "postPaddingSeconds", 0),
                    ("IsPrePaddingRequired", "isPrePaddingRequired", False),
                    ("IsPostPaddingRequired", "isPostPaddingRequired", False))
# The same for the settings of a posted series rule.
_SERIES_RULE_MEMBERS = _PADDING_MEMBERS + (
    ("KeepUntil", "keepUntil", "UntilDeleted"), ("RecordAnyTime", "recordAnyTime", False),
    ("RecordAnyChannel", "recordAnyChannel", False), ("RecordNewOnly", "recordNewOnly", False),
    ("SkipEpisodesInLibrary", "skipEpisodesInLibrary", False), ("KeepUpTo", "keepUpTo", 0))

VERSIONS = {"10.9": "10.9.11", "10.10": "10.10.7", "10.11": "10.11.11"}
QUICK_CONNECT_TIMEOUT = _dt.timedelta(minutes=10)
# The server's play state settings, at their defaults.
MIN_RESUME_PERCENT = 5
MAX_RESUME_PERCENT = 90
MIN_RESUME_DURATION_SECONDS = 300


class ApiError(Exception):
    """An answer other than success. kind: 'empty', 'text' (text/plain 'Error processing request.'),
    'string' (a JSON string message), 'notfound' (ProblemDetails 404) or 'validation'
    (ValidationProblemDetails 400 for `param`)."""

    def __init__(self, status, kind="empty", message=None, param=None):
        super().__init__(message or kind)
        self.status = status
        self.kind = kind
        self.message = message
        self.param = param

    @classmethod
    def text(cls, status):
        return cls(status, "text")

    @classmethod
    def string(cls, status, message):
        return cls(status, "string", message)

    @classmethod
    def not_found(cls):
        return cls(404, "notfound")

    @classmethod
    def invalid(cls, param, value):
        return cls(400, "validation", f"The value '{value}' is not valid.", param)


def version_key(version):
    return tuple(int(x) for x in version.split("."))


class State:
    def __init__(self):
        self.lock = threading.RLock()
        self.base_url = "http://127.0.0.1"
        self.base_path = ""  # the server's "Base URL" option: every route and URL under it
        self.reset()

    def route_path(self, path):
        """The route a request path names under the base path, or None outside it."""
        if not self.base_path:
            return path
        if path == self.base_path or path.startswith(self.base_path + "/"):
            return path[len(self.base_path):] or "/"
        return None

    # ------------------------------------------------------------ lifecycle

    def reset(self):
        self.server = {
            "id": stable_guid("server"), "name": "fake-jellyfin", "version": "10.11",
            "quickConnectEnabled": True, "legacyAuthorization": True, "starting": False,
            "prePaddingSeconds": 0, "postPaddingSeconds": 0, "simulateDvr": True,
            # How long a playing session may go without a check-in before the server stops it.
            "idlePlaybackSeconds": 300,
            # The address the server binds and writes into the paths of opened live streams: a LAN
            # address, not the one a client reaches it at.
            "lanAddress": "http://192.168.1.20:8096",
        }
        self.clock_offset = _dt.timedelta()
        self.load_anchor = self.now()
        self.users = {}
        self.tokens = {}
        self.api_keys = {}
        self.quick_connect = {}
        self.channels = {}
        self.programmes = {}
        self.guide = {}
        self.timers = {}
        self.series_timers = {}
        self.recordings = {}
        self.userdata = {}
        self.segments = {}
        self.storage = None
        self.playback = {}
        self.live_streams = {}
        self.stream_files = {}
        self.session_reports = []
        self.playing = {}  # session id: what it plays and its last check-in
        self.hls_started = {}
        self.media = {}
        self._timer_index = None
        # Every credential the server ever issued or knew, for "never logged" checks.
        self.known = {"tokens": [], "passwords": [], "quickConnectSecrets": [], "apiKeys": []}

    def adopt(self, other):
        """Takes over everything another State holds (but keeps this one's lock), remembering the
        secrets both ever knew."""
        known = self.known
        for name, value in vars(other).items():
            if name != "lock":
                setattr(self, name, value)
        for kind, values in known.items():
            for v in values:
                self.remember_secret(kind, v)

    def remember_secret(self, kind, value):
        if value and value not in self.known[kind]:
            self.known[kind].append(value)

    def now(self):
        return utcnow() + self.clock_offset

    @property
    def version(self):
        return self.server["version"]

    def at_least(self, version):
        return version_key(self.version) >= version_key(version)

    def set_version(self, version):
        version = str(version)
        for short, full in VERSIONS.items():
            if version in (short, full):
                self.server["version"] = short
                return
        raise ValueError(f"unknown server version {version!r}; use one of {sorted(VERSIONS)}")

    @property
    def full_version(self):
        return VERSIONS[self.version]

    @property
    def legacy_auth(self):
        return self.version != "10.11" or self.server["legacyAuthorization"]

    # ------------------------------------------------------------ users and tokens

    def add_user(self, user):
        user.setdefault("id", stable_guid("user", user["name"].lower()))
        self.users[user["id"]] = user
        self.remember_secret("passwords", user.get("password"))
        return user

    def user_by_name(self, name):
        for u in self.users.values():
            if u["name"].lower() == (name or "").lower():
                return u
        return None

    def find_user(self, ref):
        """A user by id (any GUID form) or by name."""
        gid = parse_guid(ref) if isinstance(ref, str) else None
        if gid and gid in self.users:
            return self.users[gid]
        return self.user_by_name(ref)

    def issue_token(self, user, client, device, device_id, version, token=None):
        """Creates an access token for a device; earlier tokens of the same user and device stop working."""
        for key in [k for k, t in self.tokens.items()
                    if t["userId"] == user["id"] and t["deviceId"] == device_id]:
            del self.tokens[key]
        record = {"token": token or new_token(), "userId": user["id"], "client": client,
                  "device": device, "deviceId": device_id, "version": version, "issued": self.now()}
        self.tokens[record["token"]] = record
        self.remember_secret("tokens", record["token"])
        return record

    def revoke_tokens(self, token=None, user=None, everything=False):
        doomed = [k for k, t in self.tokens.items()
                  if everything or k == token or (user is not None and t["userId"] == user["id"])]
        for key in doomed:
            del self.tokens[key]
        if everything or token in self.api_keys:
            for key in [k for k in self.api_keys if everything or k == token]:
                del self.api_keys[key]
                doomed.append(key)
        return doomed

    def authenticate_by_name(self, username, password, client, device, device_id, version):
        u = self.user_by_name(username)
        if u is None or (u.get("password") or "") != (password or ""):
            raise ApiError.text(401)
        if u.get("disabled"):
            raise ApiError.text(403)
        now = self.now()
        u["lastLoginDate"] = now
        u["lastActivityDate"] = now
        return u, self.issue_token(u, client, device, device_id, version)

    # ------------------------------------------------------------ Quick Connect

    def expire_quick_connect(self):
        now = self.now()
        for secret in list(self.quick_connect):
            req = self.quick_connect[secret]
            if req["authenticated"]:
                if now - req["approvedAt"] > QUICK_CONNECT_TIMEOUT:
                    del self.quick_connect[secret]
            elif now - req["dateAdded"] > QUICK_CONNECT_TIMEOUT:
                del self.quick_connect[secret]

    def require_quick_connect(self):
        if not self.server["quickConnectEnabled"]:
            raise ApiError.string(401, "Quick connect is disabled")
        self.expire_quick_connect()

    def initiate_quick_connect(self, client, device, device_id, version):
        self.require_quick_connect()
        codes = {r["code"] for r in self.quick_connect.values()}
        code = new_qc_code()
        while code in codes:
            code = new_qc_code()
        req = {"secret": new_qc_secret(), "code": code, "authenticated": False, "deviceId": device_id,
               "deviceName": device, "appName": client, "appVersion": version,
               "dateAdded": self.now(), "approvedAt": None, "userId": None, "token": None}
        self.quick_connect[req["secret"]] = req
        self.remember_secret("quickConnectSecrets", req["secret"])
        return req

    def quick_connect_by_code(self, code):
        for req in self.quick_connect.values():
            if req["code"] == str(code):
                return req
        return None

    def authorize_quick_connect(self, code, user):
        """What a signed-in user does on another device: approves the code and creates the token."""
        self.require_quick_connect()
        req = self.quick_connect_by_code(code)
        if req is None:
            raise ApiError.text(404)
        if req["authenticated"]:
            return req
        now = self.now()
        token = self.issue_token(user, req["appName"], req["deviceName"], req["deviceId"], req["appVersion"])
        req.update(authenticated=True, approvedAt=now, dateAdded=now + _dt.timedelta(minutes=1),
                   userId=user["id"], token=token["token"])
        return req

    # ------------------------------------------------------------ channels and guide

    def add_channel(self, ch):
        ch.setdefault("id", stable_guid("channel", ch["name"], ch.get("number")))
        ch.setdefault("type", "TV")
        ch.setdefault("externalId", ch["name"].lower().replace(" ", "-") + ".fake")
        ch.setdefault("dateCreated", self.load_anchor)
        self.channels[ch["id"]] = ch
        self.guide.setdefault(ch["id"], [])
        return ch

    def remove_channel(self, channel_id):
        ch = self.channels.pop(channel_id, None)
        for p in self.guide.pop(channel_id, []):
            self.programmes.pop(p.id, None)
        return ch

    def find_channel(self, ref):
        """A channel by id, name or number."""
        if ref is None:
            return None
        gid = parse_guid(str(ref))
        if gid in self.channels:
            return self.channels[gid]
        for ch in self.channels.values():
            if ch["name"] == ref or ch.get("number") == str(ref):
                return ch
        return None

    def channel_sort_name(self, ch):
        number = ch.get("number")
        try:
            prefix = f"{float(number):07.1f}"
        except (TypeError, ValueError):
            prefix = number or ""
        return (prefix + "-" + ch["name"]).lower()

    def add_programme(self, p):
        if p.channelId not in self.channels:
            raise ValueError(f"programme {p.name!r} names an unknown channel")
        if p.id in self.programmes:
            self.remove_programme(p.id)
        self.programmes[p.id] = p
        bisect.insort(self.guide.setdefault(p.channelId, []), p, key=lambda x: x.start)
        return p

    def remove_programme(self, programme_id):
        p = self.programmes.pop(programme_id, None)
        if p is not None:
            lst = self.guide.get(p.channelId, [])
            if p in lst:
                lst.remove(p)
        return p

    def current_programme(self, channel_id, now):
        lst = self.guide.get(channel_id)
        if not lst:
            return None
        i = bisect.bisect_right(lst, now, key=lambda x: x.start)
        if i > 0 and lst[i - 1].end > now:
            return lst[i - 1]
        return None

    def programme_at(self, channel_id, when):
        return self.current_programme(channel_id, when)

    def programme_starting_near(self, channel_id, when, window=_dt.timedelta(minutes=3)):
        """The channel's first programme that starts within `window` of `when`, as the DVR looks
        one up for a timer that names none."""
        lst = self.guide.get(channel_id, [])
        i = bisect.bisect_left(lst, when - window, key=lambda x: x.start)
        return lst[i] if i < len(lst) and lst[i].start <= when + window else None

    # ------------------------------------------------------------ timers

    def timer_for_programme(self, programme_id):
        if self._timer_index is None:
            self._timer_index = {}
            for t in self.timers.values():
                if t.get("programId"):
                    self._timer_index[t["programId"]] = t
        return self._timer_index.get(programme_id)

    def timers_changed(self):
        self._timer_index = None

    def series_timer_for_series(self, series_id):
        for st in self.series_timers.values():
            if st.get("seriesId") == series_id:
                return st
        return None

    def new_timer(self, **values):
        t = {"id": new_guid(), "externalId": new_guid(), "status": "New", "priority": 0,
             "prePaddingSeconds": self.server["prePaddingSeconds"],
             "postPaddingSeconds": self.server["postPaddingSeconds"],
             "isPrePaddingRequired": False, "isPostPaddingRequired": False,
             "keepUntil": "UntilDeleted", "seriesTimerId": None, "programId": None,
             "externalProgramId": None}
        t.update({k: v for k, v in values.items() if v is not None})
        self.timers[t["id"]] = t
        self.timers_changed()
        return t

    def timer_from_programme(self, p, **values):
        return self.new_timer(channelId=p.channelId, programId=p.id, externalProgramId=p.externalId,
                              name=p.name, overview=p.overview, start=p.start, end=p.end, **values)

    def create_timer(self, body):
        """POST /LiveTv/Timers with a TimerInfoDto body (member names already normalised)."""
        if body.get("ServiceName") != "Emby":
            raise ApiError.text(500)
        p = self._programme_from_body(body)
        if p is not None:
            existing = self.timer_for_programme(p.id)
            if existing is not None:
                if existing["status"] in ("Cancelled", "Completed"):
                    existing["status"] = "New"
                    return existing
                raise ApiError.text(400)
            values = self._timer_values(body)
            return self.timer_from_programme(p, **values)
        channel = self.find_channel(body.get("ChannelId")) or self._channel_by_external(body.get("ExternalChannelId"))
        start, end = self._date(body.get("StartDate")), self._date(body.get("EndDate"))
        if channel is None or start is None or end is None:
            raise ApiError.text(500)
        near = self.programme_starting_near(channel["id"], start)
        if near is not None:
            # The timer takes the programme's name and times, but no ProgramId: it stays manual.
            return self.new_timer(channelId=channel["id"], name=near.name, overview=near.overview,
                                  start=near.start, end=near.end, guideProgrammeId=near.id,
                                  **self._timer_values(body))
        return self.new_timer(channelId=channel["id"], name=body.get("Name"), overview=body.get("Overview"),
                              start=start, end=end, **self._timer_values(body))

    def update_timer(self, body):
        """POST /LiveTv/Timers/{id}: the timer the body's ExternalId names takes the body's
        paddings (an absent one is 0), unless it is recording; nothing else changes."""
        external = body.get("ExternalId")
        if not external:
            # The server looks a body without ExternalId up among the series rules.
            raise ApiError.text(500 if body.get("Id") else 404)
        t = next((t for t in self.timers.values() if t.get("externalId") == external), None)
        if t is None:
            raise ApiError.text(404)
        if t["status"] == "InProgress":
            return t
        for member, key, default in _PADDING_MEMBERS:
            t[key] = body.get(member) or default
        self.timers_changed()
        return t

    def _timer_values(self, body):
        return {key: body[member] for member, key, _ in _PADDING_MEMBERS + (("KeepUntil", "keepUntil", None),)
                if body.get(member) is not None}

    def _date(self, text):
        return parse_date(text) if isinstance(text, str) else None

    def _channel_by_external(self, external_id):
        for ch in self.channels.values():
            if external_id and ch.get("externalId") == external_id:
                return ch
        return None

    def _programme_from_body(self, body):
        pid = parse_guid(body.get("ProgramId")) if isinstance(body.get("ProgramId"), str) else None
        if pid and pid in self.programmes:
            return self.programmes[pid]
        ext = body.get("ExternalProgramId")
        if ext:
            for p in self.programmes.values():
                if p.externalId == ext:
                    return p
        return None

    def cancel_timer(self, timer_id):
        t = self.timers.get(timer_id)
        if t is None:
            raise ApiError.text(404)
        self._stop_recording_of(t)
        if t.get("seriesTimerId"):
            t["status"] = "Cancelled"
        else:
            del self.timers[timer_id]
        self.timers_changed()

    def _series_rule_of(self, body):
        """The rule a series rule update names: by ExternalId, else by Id (None when no rule has
        that ExternalId; an unknown Id fails as on the server)."""
        external = body.get("ExternalId")
        if not external:
            st = self.series_timers.get(parse_guid(body["Id"]) if isinstance(body.get("Id"), str) else None)
            if st is None:
                raise ApiError.text(500)
            external = st["externalId"]
        return next((s for s in self.series_timers.values() if s.get("externalId") == external), None)

    def update_series_timer(self, body):
        """POST /LiveTv/SeriesTimers/{id}: every setting of the rule from the body (absent ones
        are false, 0 or empty), then its timers follow the rule."""
        if "Days" in body and body["Days"] is None:
            raise ApiError.text(500)
        st = self._series_rule_of(body)
        if st is None:
            return None
        channel = self._channel_by_external(body.get("ExternalChannelId")) or self.find_channel(body.get("ChannelId"))
        st["channelId"] = channel["id"] if channel else None
        st["days"] = [d for d in body.get("Days") or [] if isinstance(d, str)]
        for member, key in (("StartDate", "start"), ("EndDate", "end")):
            st[key] = self._date(body.get(member)) or MIN_DATE
        st.update(self._series_rule_values(body))
        now = self.now()
        for t in self.timers.values():
            if t.get("seriesTimerId") != st["id"] or t["status"] == "InProgress":
                continue
            for key in ("prePaddingSeconds", "postPaddingSeconds", "isPrePaddingRequired", "isPostPaddingRequired",
                        "keepUntil", "priority"):
                t[key] = st.get(key)
            p = self.programmes.get(t.get("programId"))
            if p is None or not self._series_wants(st, p, now):
                t["status"] = "Cancelled"
            elif t["status"] == "Cancelled":
                t["status"] = "New"
        self.schedule_series(st)
        return st

    def _series_rule_values(self, body):
        """The settings a posted rule stores: those the body leaves out are false or 0."""
        values = {key: body.get(member) or default for member, key, default in _SERIES_RULE_MEMBERS}
        values["priority"] = body.get("Priority") or 0
        return values

    def _series_wants(self, st, p, now):
        """Whether the rule records the programme (DefaultLiveTvService.GetTimersForSeries and
        ShouldCancelTimerForSeriesTimer): the rule's days play no part."""
        if p.seriesId != st["seriesId"] or p.end <= now:
            return False
        if not st.get("recordAnyChannel", False) and p.channelId != st["channelId"]:
            return False
        if not st.get("recordAnyTime", True):
            a = st["start"].hour * 3600 + st["start"].minute * 60 + st["start"].second
            b = p.start.hour * 3600 + p.start.minute * 60 + p.start.second
            if abs(a - b) >= 600:
                return False
        return not (st.get("recordNewOnly", True) and p.is_repeat)

    def _stop_recording_of(self, t):
        for r in self.recordings.values():
            if r.get("timerId") == t["id"] and r.get("inProgress"):
                self._finish_recording(r, self.now())

    def create_series_timer(self, body):
        if body.get("ServiceName") != "Emby":
            raise ApiError.text(500)
        if "Days" in body and body["Days"] is None:
            raise ApiError.text(500)
        p = self._programme_from_body(body)
        if p is None or not p.seriesId:
            raise ApiError.text(500)
        days = body.get("Days")
        if days is None:
            days = []
        st = {
            "id": new_guid(), "externalId": new_guid(), "seriesId": p.seriesId,
            "channelId": p.channelId, "programId": p.id, "externalProgramId": p.externalId,
            "name": body.get("Name") or p.name, "overview": body.get("Overview") or p.overview,
            "start": self._date(body.get("StartDate")) or p.start, "end": self._date(body.get("EndDate")) or p.end,
            "days": [d for d in days if isinstance(d, str)],
            "imageItemId": p.id if p.imageTag else None, "imageTag": p.imageTag,
        }
        st.update(self._series_rule_values(body))
        return self.add_series_timer(st)

    def add_series_timer(self, st):
        st.setdefault("prePaddingSeconds", self.server["prePaddingSeconds"])
        st.setdefault("postPaddingSeconds", self.server["postPaddingSeconds"])
        self.series_timers[st["id"]] = st
        self.schedule_series(st)
        return st

    def schedule_series(self, st):
        """Creates timers for the guide's programmes of the series, as the DVR does."""
        now = self.now()
        for p in list(self.programmes.values()):
            if not self._series_wants(st, p, now):
                continue
            existing = self.timer_for_programme(p.id)
            if existing is not None:
                if not existing.get("seriesTimerId"):
                    existing["seriesTimerId"] = st["id"]
                continue
            self.timer_from_programme(p, seriesTimerId=st["id"],
                                      prePaddingSeconds=st.get("prePaddingSeconds"),
                                      postPaddingSeconds=st.get("postPaddingSeconds"),
                                      keepUntil=st.get("keepUntil"))
        self.timers_changed()

    def cancel_series_timer(self, series_timer_id):
        if series_timer_id not in self.series_timers:
            raise ApiError.text(404)
        for tid in [k for k, t in self.timers.items() if t.get("seriesTimerId") == series_timer_id]:
            self._stop_recording_of(self.timers[tid])
            del self.timers[tid]
        del self.series_timers[series_timer_id]
        self.timers_changed()

    # ------------------------------------------------------------ recordings and the DVR clock

    def add_recording(self, r):
        r.setdefault("id", stable_guid("recording", r["name"], r.get("dateCreated")))
        r.setdefault("container", "ts")
        r.setdefault("dateCreated", self.now())
        if r.get("seriesName"):
            r.setdefault("seriesId", stable_guid("series", r["seriesName"]))
            if r.get("season") is not None:
                r.setdefault("seasonId", stable_guid("season", r["seriesName"], r["season"]))
                r.setdefault("seasonName", f"Season {r['season']}")
        r.setdefault("type", "Episode" if r.get("seriesName") else "Video")
        r.setdefault("path", f"/srv/media/recordings/{r.get('seriesName') or r['name']}/{r['name']}.ts")
        r.setdefault("size", 3777024000)
        self.recordings[r["id"]] = r
        return r

    def _finish_recording(self, r, now):
        r["inProgress"] = False
        end = min(now, r["end"]) if r.get("end") else now
        r["runTimeTicks"] = to_ticks(end - r["start"]) if r.get("start") else r.get("runTimeTicks")
        flags = set(r.get("flags") or ())
        if r.get("seriesName") or "Series" in flags:
            r["type"] = "Episode"
            if r.get("episodeTitle"):
                r["seriesName"] = r.get("seriesName") or r["name"]
                r["name"] = r["episodeTitle"]
        elif "Movie" in flags:
            r["type"] = "Movie"
        else:
            r["type"] = "Video"

    def tick(self):
        """Advances the DVR to the current time: timers start and finish recordings."""
        if not self.server["simulateDvr"]:
            return
        now = self.now()
        for t in list(self.timers.values()):
            pre = _dt.timedelta(seconds=t.get("prePaddingSeconds", 0))
            post = _dt.timedelta(seconds=t.get("postPaddingSeconds", 0))
            if t["status"] == "New" and t["start"] - pre <= now < t["end"] + post:
                t["status"] = "InProgress"
                if not any(r.get("timerId") == t["id"] for r in self.recordings.values()):
                    self._start_recording(t, now)
                self.timers_changed()
            elif t["status"] in ("New", "InProgress") and now >= t["end"] + post:
                t["status"] = "Completed"
                self._stop_recording_of(t)
                self.timers_changed()
        for r in self.recordings.values():
            if r.get("inProgress") and r.get("end") and now >= r["end"] and not r.get("timerId"):
                self._finish_recording(r, now)

    def _start_recording(self, t, now):
        # A manual timer records with the metadata of the programme it was completed from.
        p = self.programmes.get(t.get("programId") or t.get("guideProgrammeId"))
        r = {"id": new_guid(), "name": t.get("name") or "Recording", "overview": t.get("overview"),
             "inProgress": True, "channelId": t["channelId"], "start": t["start"], "end": t["end"],
             "timerId": t["id"], "seriesTimerId": t.get("seriesTimerId"), "dateCreated": now}
        if p is not None:
            r.update(flags=sorted(p.flags), genres=list(p.genres), episodeTitle=p.episodeTitle,
                     season=p.season, episode=p.episode, year=p.year, imageTag=p.imageTag,
                     premiereDate=p.premiereDate, officialRating=p.officialRating)
            if p.has("Series") or p.episodeTitle:
                r["seriesName"] = p.name
                r["seriesId"] = p.seriesId
        self.add_recording(r)

    def delete_recording(self, recording_id):
        r = self.recordings.pop(recording_id, None)
        if r is None:
            raise ApiError.not_found()
        self.segments.pop(recording_id, None)
        return r

    # ------------------------------------------------------------ items (anything with an id)

    def find_item(self, item_id):
        """('channel' | 'programme' | 'recording' | 'series', record) or (None, None)."""
        if item_id in self.channels:
            return "channel", self.channels[item_id]
        if item_id in self.recordings:
            return "recording", self.recordings[item_id]
        if item_id in self.programmes:
            return "programme", self.programmes[item_id]
        for r in self.recordings.values():
            if r.get("seriesId") == item_id:
                return "series", {"id": item_id, "name": r.get("seriesName"), "imageTag": r.get("seriesImageTag")}
        return None, None

    def runtime_of(self, kind, item):
        if kind == "programme":
            return to_ticks(item.end - item.start)
        if kind == "recording":
            return None if item.get("inProgress") else item.get("runTimeTicks")
        return None

    def set_user_data(self, user_id, item_id, **changes):
        data = self.userdata.setdefault((user_id, item_id), {})
        for key, value in changes.items():
            if value is None:
                continue
            data[key] = value
        return data

    def mark_played(self, user_id, item_id, date_played=None):
        data = self.userdata.setdefault((user_id, item_id), {})
        data["played"] = True
        if date_played is not None:
            data["playCount"] = data.get("playCount", 0) + 1
        else:
            data["playCount"] = max(1, data.get("playCount", 0))
        data["playbackPositionTicks"] = 0
        data["lastPlayedDate"] = date_played or data.get("lastPlayedDate") or self.now()
        return data

    # ------------------------------------------------------------ playing sessions

    def session_id_of(self, token):
        """A client's session, as the server keys it: its device and client name."""
        record = self.tokens.get(token)
        return stable_guid("session", record["deviceId"], record["client"]) if record else token

    def check_in(self, session_id, user_id, item_id, report):
        """A start or progress report: the session plays its item, checked in now at the report's
        position (SessionManager.UpdateNowPlayingItem, SessionInfo.StartAutomaticProgress)."""
        position = report.get("PositionTicks")
        self.playing[session_id] = {
            "sessionId": session_id, "userId": user_id, "itemId": item_id,
            "playSessionId": report.get("PlaySessionId"), "lastCheckIn": self.now(),
            "positionTicks": position if isinstance(position, int) else None}

    def playback_stopped(self, session_id, user_id, item_id, position_ticks, failed):
        """A stop (SessionManager.OnPlaybackStopped): the session plays nothing; unless it failed, a
        recording takes the position's play state, or counts as played to its end without one."""
        self.playing.pop(session_id, None)
        recording = self.recordings.get(item_id)
        if recording is not None and user_id is not None and not failed:
            self.update_play_state(user_id, item_id, self.runtime_of("recording", recording), position_ticks)

    def stop_idle_playback(self):
        """The server's idle rule (SessionManager.CheckForIdlePlayback): a session whose last check-in
        is older than idlePlaybackSeconds is stopped at the position of that check-in."""
        limit = _dt.timedelta(seconds=self.server["idlePlaybackSeconds"])
        now = self.now()
        for idle in [p for p in self.playing.values() if now - p["lastCheckIn"] > limit]:
            self.playback_stopped(idle["sessionId"], idle["userId"], idle["itemId"], idle["positionTicks"], False)

    def playback_started(self, user_id, item_id):
        """A start report counts a play, as the session manager does."""
        data = self.userdata.setdefault((user_id, item_id), {})
        data["playCount"] = data.get("playCount", 0) + 1
        data["lastPlayedDate"] = self.now()

    def update_play_state(self, user_id, item_id, runtime_ticks, position_ticks):
        """The server's play state rules for a reported position (its defaults: positions in the
        first 5 % are not kept, past 90 % or in an item shorter than 300 s mark it played)."""
        data = self.userdata.setdefault((user_id, item_id), {})
        position = runtime_ticks if position_ticks is None else position_ticks
        if not runtime_ticks:
            data["played"], position = True, 0
        elif position and position > 0:
            percent = position / runtime_ticks * 100
            if percent < MIN_RESUME_PERCENT:
                position = 0
            elif percent > MAX_RESUME_PERCENT or position >= runtime_ticks \
                    or runtime_ticks < MIN_RESUME_DURATION_SECONDS * 10000000:
                data["played"], position = True, 0
        data["playbackPositionTicks"] = position or 0
        data["lastPlayedDate"] = self.now()

    def mark_unplayed(self, user_id, item_id):
        data = self.userdata.setdefault((user_id, item_id), {})
        data.update(played=False, playCount=0, playbackPositionTicks=0)
        data.pop("lastPlayedDate", None)
        return data

    # ------------------------------------------------------------ storage

    def storage_info(self):
        if self.storage is not None:
            return self.storage
        folder = {"FreeSpace": 182536110080, "UsedSpace": 317463889920, "StorageType": "Fixed", "DeviceId": "/"}
        media = {"FreeSpace": 1475739525120, "UsedSpace": 2524260474880, "StorageType": "Fixed",
                 "DeviceId": "/srv/media"}
        paths = [("ProgramDataFolder", "/var/lib/jellyfin"), ("WebFolder", "/usr/share/jellyfin/web"),
                 ("ImageCacheFolder", "/var/cache/jellyfin/images"), ("CacheFolder", "/var/cache/jellyfin"),
                 ("LogFolder", "/var/log/jellyfin"), ("InternalMetadataFolder", "/var/lib/jellyfin/metadata"),
                 ("TranscodingTempFolder", "/var/cache/jellyfin/transcodes")]
        info = {name: {"Path": path, **folder} for name, path in paths}
        info["Libraries"] = [{"Id": stable_guid("library", "Recordings"), "Name": "Recordings",
                              "Folders": [{"Path": "/srv/media/recordings", **media}]}]
        return info
