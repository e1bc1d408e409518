# SPDX-License-Identifier: GPL-2.0-or-later
"""One request to the fake server's Jellyfin API as its handlers see it: the parsed query and
body, bound the way the server binds them, and the caller's credentials."""

import json
import urllib.parse

from .state import ApiError
from .util import parse_authorization, parse_date, parse_guid


class CIDict(dict):
    """A JSON object whose member names match case-insensitively, like the server's body binding."""

    def __init__(self, src):
        super().__init__((k.lower(), _ci(v)) for k, v in src.items())

    def get(self, key, default=None):
        return super().get(key.lower(), default)

    def __contains__(self, key):
        return super().__contains__(key.lower())

    def __getitem__(self, key):
        return super().__getitem__(key.lower())


def _ci(value):
    if isinstance(value, dict):
        return CIDict(value)
    if isinstance(value, list):
        return [_ci(v) for v in value]
    return value


class Context:
    def __init__(self, state, method, path, query_string, headers, body, client_ip):
        self.state = state
        self.method = method
        self.path = path
        self.params = {}
        self.raw_query = query_string
        self.query = {}
        for key, value in urllib.parse.parse_qsl(query_string, keep_blank_values=True):
            self.query.setdefault(key.lower(), []).append(value)
        self.headers = headers
        self.body = body
        self.client_ip = client_ip
        self.auth, self.token = self._credentials()
        self.user = None
        self.api_key = False

    # -- credentials, in the order the server looks for them
    def _credentials(self):
        st = self.state
        legacy = st.legacy_auth
        if st.version in ("10.9", "10.10"):
            raw = self.headers.get("X-Emby-Authorization") or self.headers.get("Authorization")
        else:
            raw = self.headers.get("Authorization")
            if not raw and legacy:
                raw = self.headers.get("X-Emby-Authorization")
        auth = parse_authorization(raw, allow_emby=legacy) or {}
        token = auth.get("Token")
        if not token and legacy:
            token = self.headers.get("X-Emby-Token") or self.headers.get("X-MediaBrowser-Token")
        if not token:
            token = self.q("ApiKey")
        if not token and legacy:
            token = self.q("api_key")
        return auth, (token or None)

    def client_fields(self):
        """Client, Device, DeviceId, Version from the authorisation header; 400 when one is missing."""
        values = [self.auth.get(k) for k in ("Client", "Device", "DeviceId", "Version")]
        if not all(values):
            raise ApiError.text(400)
        return values

    # -- query binding
    def q(self, name):
        values = self.query.get(name.lower())
        return values[0] if values else None

    def q_list(self, name):
        out = []
        for value in self.query.get(name.lower(), []):
            out += [v.strip() for v in value.split(",") if v.strip()]
        return out

    def q_bool(self, name, default=None):
        value = self.q(name)
        if value is None or value == "":
            return default
        if value.lower() in ("true", "false"):
            return value.lower() == "true"
        raise ApiError.invalid(name, value)

    def q_int(self, name, default=None):
        value = self.q(name)
        if value is None or value == "":
            return default
        try:
            return int(value)
        except ValueError:
            raise ApiError.invalid(name, value) from None

    def q_date(self, name):
        return self._q_parsed(name, parse_date)

    def q_guid(self, name):
        return self._q_parsed(name, parse_guid)

    def _q_parsed(self, name, parse):
        """The parameter read by `parse`; None when absent or empty, 400 when `parse` rejects it."""
        value = self.q(name)
        if value is None or value == "":
            return None
        parsed = parse(value)
        if parsed is None:
            raise ApiError.invalid(name, value)
        return parsed

    def path_guid(self, name):
        gid = parse_guid(self.params[name])
        if gid is None:
            raise ApiError.invalid(name, self.params[name])
        return gid

    def json_body(self, required=True):
        try:
            value = json.loads(self.body.decode("utf-8")) if self.body.strip() else None
        except (UnicodeDecodeError, ValueError):
            raise ApiError.invalid("$", "body") from None
        if value is None:
            if required:
                raise ApiError(400, "validation", "A non-empty request body is required.", "")
            return CIDict({})
        if not isinstance(value, dict):
            raise ApiError.invalid("$", "body")
        return CIDict(value)

    # -- the user a query is about
    def target_user(self, param="userId"):
        """The user named by the query (administrators only for another user), else the caller."""
        uid = self.q_guid(param)
        if uid is None:
            return self.user
        if self.user is not None and uid != self.user["id"] and not self.user.get("administrator"):
            raise ApiError.text(403)
        return self.state.users.get(uid)
