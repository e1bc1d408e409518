# SPDX-License-Identifier: GPL-2.0-or-later
"""The control API (separate port, JSON in and out): scenarios, server switches, records, Quick
Connect approval, tokens, faults, the request log and the issued secrets. See README.md."""

import datetime as _dt
import json
import re
import urllib.parse

from . import dto, scenario
from .faults import FaultError
from .model import Programme
from .state import ApiError
from .util import format_date, parse_guid, resolve_time


class ControlError(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


def jsonable(value):
    if isinstance(value, _dt.datetime):
        return format_date(value)
    if isinstance(value, Programme):
        return jsonable(value.as_dict())
    if isinstance(value, dict):
        return {str(k): jsonable(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [jsonable(v) for v in value]
    if isinstance(value, (set, frozenset)):
        return sorted(jsonable(v) for v in value)
    return value


# ---------------------------------------------------------------- handlers

def health(fake, req):
    return {"ok": True, "port": fake.port, "controlPort": fake.control_port, "version": fake.state.version}


def load_scenario(fake, req):
    """Replaces the state with a scenario (or, with ?replace=false, adds it). A scenario with an
    error leaves the state as it was."""
    replace = req.query.get("replace", ["true"])[0].lower() != "false"
    document = req.json(dict)
    if not replace:
        return scenario.load(fake.state, document, replace=False)
    fresh = type(fake.state)()
    fresh.base_url = fake.state.base_url
    fresh.base_path = fake.state.base_path
    result = scenario.load(fresh, document)
    fake.state.adopt(fresh)
    return result


def reset(fake, req):
    fake.state.reset()
    return scenario.summary(fake.state)


def get_state(fake, req):
    return scenario.summary(fake.state)


def get_server(fake, req):
    return jsonable(dict(fake.state.server, clockOffsetSeconds=fake.state.clock_offset.total_seconds()))


def patch_server(fake, req):
    st = fake.state
    for key, value in req.json(dict).items():
        if key == "version":
            try:
                st.set_version(value)
            except ValueError as e:
                raise ControlError(400, str(e)) from None
        elif key == "clockOffsetSeconds":
            st.clock_offset = _dt.timedelta(seconds=float(value))
        elif key == "id":
            st.server["id"] = parse_guid(str(value)) or _bad(f"bad server id {value!r}")
        elif key in st.server:
            st.server[key] = value
        else:
            raise ControlError(400, f"unknown server setting {key!r}")
    return get_server(fake, req)


def list_quick_connect(fake, req):
    fake.state.expire_quick_connect()
    return [jsonable(r) for r in fake.state.quick_connect.values()]


def approve_quick_connect(fake, req):
    st = fake.state
    body = req.json(dict)
    code = body.get("code")
    if code is None and body.get("secret"):
        found = st.quick_connect.get(body["secret"])
        code = found["code"] if found else None
    if code is None and len(st.quick_connect) == 1:
        code = next(iter(st.quick_connect.values()))["code"]
    user = st.find_user(body["user"]) if body.get("user") else next(iter(st.users.values()), None)
    if user is None:
        raise ControlError(404, "no such user")
    enabled = st.server["quickConnectEnabled"]
    st.server["quickConnectEnabled"] = True
    try:
        return jsonable(st.authorize_quick_connect(code, user))
    except ApiError:
        raise ControlError(404, f"no pending Quick Connect request with code {code!r}") from None
    finally:
        st.server["quickConnectEnabled"] = enabled


def expire_quick_connect(fake, req):
    st = fake.state
    body = req.json(dict)
    old = st.now() - _dt.timedelta(minutes=11)
    hit = 0
    for r in st.quick_connect.values():
        if body.get("code") in (None, r["code"]):
            r["dateAdded"] = old
            if r["approvedAt"]:
                r["approvedAt"] = old
            hit += 1
    st.expire_quick_connect()
    return {"expired": hit}


def list_tokens(fake, req):
    st = fake.state
    return {"tokens": [jsonable(t) for t in st.tokens.values()], "apiKeys": list(st.api_keys)}


def add_token(fake, req):
    st = fake.state
    body = req.json(dict)
    if body.get("apiKey"):
        st.api_keys[body["apiKey"]] = {"name": "control"}
        st.remember_secret("apiKeys", body["apiKey"])
        return {"apiKey": body["apiKey"]}
    user = st.find_user(body.get("user")) if body.get("user") else None
    if user is None:
        raise ControlError(404, "a token needs an existing 'user'")
    t = st.issue_token(user, body.get("client", "Nivra PVR"), body.get("device", "Kodi"),
                       body.get("deviceId", "control-" + (body.get("token") or "")[:8]), body.get("version", "1.0.0"),
                       token=body.get("token"))
    return jsonable(t)


def revoke_tokens(fake, req):
    st = fake.state
    body = req.json(dict)
    user = st.find_user(body["user"]) if body.get("user") else None
    if body.get("user") and user is None:
        raise ControlError(404, "no such user")
    revoked = st.revoke_tokens(token=body.get("token"), user=user, everything=bool(body.get("all")))
    return {"revoked": len(revoked)}


def list_faults(fake, req):
    return fake.faults.list()


def add_faults(fake, req):
    body = req.json((dict, list))
    descriptions = body if isinstance(body, list) else [body]
    try:
        return [fake.faults.add(description).describe() for description in descriptions]
    except FaultError as e:
        raise ControlError(400, str(e)) from None


def clear_faults(fake, req):
    fake.faults.clear()
    return {"cleared": True}


def remove_fault(fake, req):
    if not fake.faults.remove(int(req.params["id"])):
        raise ControlError(404, "no such fault")
    return {"removed": True}


def list_requests(fake, req):
    since = int(req.query.get("since", ["0"])[0])
    return fake.log.list(since, req.query.get("path", [None])[0], req.query.get("method", [None])[0])


def clear_requests(fake, req):
    fake.log.clear()
    return {"cleared": True}


def secrets(fake, req):
    known = fake.state.known
    everything = []
    for kind in ("tokens", "passwords", "quickConnectSecrets", "apiKeys"):
        everything += [v for v in known[kind] if v not in everything]
    return dict({k: list(v) for k, v in known.items()}, all=everything)


def set_storage(fake, req):
    body = req.json((dict, type(None)))
    fake.state.storage = body
    return fake.state.storage_info()


def set_playback(fake, req):
    item_id = _item_id(req.params["itemId"])
    fake.state.playback[item_id] = req.json(dict)
    return fake.state.playback[item_id]


def clear_playback(fake, req):
    fake.state.playback.pop(_item_id(req.params["itemId"]), None)
    return {"cleared": True}


def set_user_data(fake, req):
    st = fake.state
    body = req.json(dict)
    try:
        scenario.add_user_data(st, body, st.now())
    except scenario.ScenarioError as e:
        raise ControlError(400, str(e)) from None
    user = st.find_user(body["user"]) if body.get("user") else next(iter(st.users.values()))
    kind, item = st.find_item(parse_guid(str(body.get("item"))))
    return dto.user_data(st, user, kind, item, st.runtime_of(kind, item))


def list_live_streams(fake, req):
    return [jsonable(s) for s in fake.state.live_streams.values()]


def list_session_reports(fake, req):
    return [jsonable(r) for r in fake.state.session_reports]


def list_playing_sessions(fake, req):
    return [jsonable(p) for p in fake.state.playing.values()]


# -- collections: GET list, POST add (scenario form), PATCH /{id} merge, DELETE /{id}

def _store(state, name):
    return {"users": state.users, "channels": state.channels, "programmes": state.programmes,
            "timers": state.timers, "seriestimers": state.series_timers, "recordings": state.recordings}[name]


def _adder(name):
    return {"users": lambda st, b, a: scenario.add_user(st, b),
            "channels": lambda st, b, a: scenario.add_channel(st, b, a),
            "programmes": scenario.add_programme, "timers": scenario.add_timer,
            "seriestimers": scenario.add_series_timer, "recordings": scenario.add_recording}[name]


def list_collection(fake, req):
    store = _store(fake.state, req.params["collection"])
    return [jsonable(v) for v in store.values()]


def add_to_collection(fake, req):
    st = fake.state
    name = req.params["collection"]
    body = req.json((dict, list))
    try:
        added = [_adder(name)(st, b, st.now()) for b in (body if isinstance(body, list) else [body])]
    except (scenario.ScenarioError, KeyError, TypeError, ValueError) as e:
        raise ControlError(400, f"{name}: {e}") from None
    if name == "programmes":
        for series_timer in st.series_timers.values():
            st.schedule_series(series_timer)
    st.timers_changed()
    st.tick()
    out = [jsonable(a) for a in added]
    return out if isinstance(body, list) else out[0]


_TIME_KEYS = {"start", "end", "dateCreated", "premiereDate", "lastLoginDate", "lastActivityDate"}


def patch_collection(fake, req):
    st = fake.state
    name = req.params["collection"]
    store = _store(st, name)
    key = _record_key(st, name, req.params["id"])
    record = store.get(key)
    if record is None:
        raise ControlError(404, f"no {name} record {req.params['id']!r}")
    changes = req.json(dict)
    try:
        values = {}
        for k, v in changes.items():
            k = {"title": "name", "image": "imageTag"}.get(k, k)
            if k in _TIME_KEYS and v is not None:
                v = resolve_time(v, st.now())
            elif k == "flags":
                v = frozenset(v) if name == "programmes" else sorted(v)
            elif k == "imageTag" and v is True:
                v = parse_guid(key)  # any stable tag
            elif k == "channel":
                ch = st.find_channel(v)
                if ch is None:
                    raise ValueError(f"unknown channel {v!r}")
                k, v = "channelId", ch["id"]
            values[k] = v
        _keep_duration(record, values)
    except ValueError as e:
        raise ControlError(400, str(e)) from None
    if name == "programmes":
        st.remove_programme(key)
        for k, v in values.items():
            setattr(record, k, v)
        st.add_programme(record)
    elif name == "recordings" and values.get("inProgress") is False and record.get("inProgress"):
        record.update({k: v for k, v in values.items() if k != "inProgress"})
        st._finish_recording(record, st.now())
    else:
        record.update(values)
        if name == "users" and "password" in values:
            st.remember_secret("passwords", values["password"])
    st.timers_changed()
    st.tick()
    return jsonable(record)


def _keep_duration(record, values):
    """A new start without a new end moves the end too; an end before the start is refused."""
    def get(key):
        return getattr(record, key, None) if isinstance(record, Programme) else record.get(key)
    old_start, old_end = get("start"), get("end")
    if "start" in values and "end" not in values and old_start and old_end:
        values["end"] = values["start"] + (old_end - old_start)
    start, end = values.get("start", old_start), values.get("end", old_end)
    if start and end and end <= start:
        raise ValueError("the end must come after the start")


def delete_from_collection(fake, req):
    st = fake.state
    name = req.params["collection"]
    key = _record_key(st, name, req.params["id"])
    if name == "channels":
        found = st.remove_channel(key)
    elif name == "programmes":
        found = st.remove_programme(key)
    else:
        found = _store(st, name).pop(key, None)
        if name == "users" and found:
            st.revoke_tokens(user=found)
    if found is None:
        raise ControlError(404, f"no {name} record {req.params['id']!r}")
    st.timers_changed()
    return {"deleted": key}


def add_segments(fake, req):
    st = fake.state
    body = req.json((dict, list))
    try:
        return [scenario.add_segment(st, s) for s in (body if isinstance(body, list) else [body])]
    except (scenario.ScenarioError, KeyError, TypeError, ValueError) as e:
        raise ControlError(400, str(e)) from None


def clear_segments(fake, req):
    fake.state.segments.pop(_item_id(req.params["itemId"]), None)
    return {"cleared": True}


def _item_id(text):
    return parse_guid(text) or text


def _record_key(state, name, ref):
    """The store key of a record named by id (any GUID form), or by name/number for users and channels."""
    if name == "users":
        found = state.find_user(ref)
        return found["id"] if found else ref
    if name == "channels":
        found = state.find_channel(ref)
        return found["id"] if found else ref
    return _item_id(ref)


def _bad(message):
    raise ControlError(400, message)


# ---------------------------------------------------------------- routing

_COLLECTIONS = "users|channels|programmes|timers|seriestimers|recordings"

ROUTES = [
    ("GET", "/health", health),
    ("GET", "/state", get_state),
    ("POST", "/scenario", load_scenario),
    ("POST", "/reset", reset),
    ("GET", "/server", get_server),
    ("PATCH", "/server", patch_server),
    ("GET", "/quickconnect", list_quick_connect),
    ("POST", "/quickconnect/approve", approve_quick_connect),
    ("POST", "/quickconnect/expire", expire_quick_connect),
    ("GET", "/tokens", list_tokens),
    ("POST", "/tokens", add_token),
    ("POST", "/tokens/revoke", revoke_tokens),
    ("GET", "/faults", list_faults),
    ("POST", "/faults", add_faults),
    ("DELETE", "/faults", clear_faults),
    ("DELETE", "/faults/{id}", remove_fault),
    ("GET", "/requests", list_requests),
    ("DELETE", "/requests", clear_requests),
    ("GET", "/secrets", secrets),
    ("PUT", "/storage", set_storage),
    ("PUT", "/playback/{itemId}", set_playback),
    ("DELETE", "/playback/{itemId}", clear_playback),
    ("POST", "/userdata", set_user_data),
    ("GET", "/livestreams", list_live_streams),
    ("GET", "/sessionreports", list_session_reports),
    ("GET", "/playingsessions", list_playing_sessions),
    ("POST", "/segments", add_segments),
    ("DELETE", "/segments/{itemId}", clear_segments),
    ("GET", "/{collection}", list_collection),
    ("POST", "/{collection}", add_to_collection),
    ("PATCH", "/{collection}/{id}", patch_collection),
    ("DELETE", "/{collection}/{id}", delete_from_collection),
    # For clients that only send GET and POST: POST stands for PATCH and PUT, and for DELETE below.
    ("POST", "/server", patch_server),
    ("POST", "/storage", set_storage),
    ("POST", "/playback/{itemId}", set_playback),
    ("POST", "/faults/clear", clear_faults),
    ("POST", "/requests/clear", clear_requests),
    ("POST", "/{collection}/{id}/delete", delete_from_collection),
    ("POST", "/{collection}/{id}", patch_collection),
]


def _compile(pattern):
    regex = re.sub(r"\{collection\}", f"(?P<collection>{_COLLECTIONS})", pattern)
    regex = re.sub(r"\{(\w+)\}", r"(?P<\1>[^/]+)", regex)
    return re.compile("^" + regex + "/?$", re.IGNORECASE)


_COMPILED = [(m, _compile(p), h) for m, p, h in ROUTES]


class ControlRequest:
    def __init__(self, method, path, query, body, params):
        self.method = method
        self.path = path
        self.query = urllib.parse.parse_qs(query, keep_blank_values=True)
        self.body = body
        self.params = params

    def json(self, types):
        try:
            value = json.loads(self.body.decode("utf-8")) if self.body.strip() else {}
        except (UnicodeDecodeError, ValueError) as e:
            raise ControlError(400, f"body is not JSON: {e}") from None
        if not isinstance(value, types):
            raise ControlError(400, "unexpected JSON body type")
        return value


def handle(fake, method, path, query, body):
    """(status, JSON value) for one control request."""
    for m, regex, handler in _COMPILED:
        match = regex.match(path)
        if match and m == method:
            if "collection" in match.groupdict():
                params = {k: (v.lower() if k == "collection" else urllib.parse.unquote(v))
                          for k, v in match.groupdict().items()}
            else:
                params = {k: urllib.parse.unquote(v) for k, v in match.groupdict().items()}
            req = ControlRequest(method, path, query, body, params)
            try:
                with fake.state.lock:
                    return 200, handler(fake, req)
            except ControlError as e:
                return e.status, {"error": str(e)}
            except (scenario.ScenarioError, ValueError, KeyError, TypeError) as e:
                return 400, {"error": f"{type(e).__name__}: {e}"}
    return 404, {"error": f"no control endpoint {method} {path}"}
