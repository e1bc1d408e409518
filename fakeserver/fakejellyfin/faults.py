# SPDX-License-Identifier: GPL-2.0-or-later
"""Fault injection on the Jellyfin port: per endpoint (method + path pattern), for the next K
matching requests or until cleared."""

import fnmatch
import itertools
import json
import threading

KINDS = {
    "status": "status",           # answer with `status` (and optional `body`, `contentType`)
    "body": "body",               # answer with any `body` (text or JSON), `status`, `contentType`
    "empty": "empty",             # 200 (or `status`) with an empty body
    "garbage": "garbage",         # a body that is not JSON
    "nonjson": "garbage",
    "wrongtypes": "wrongTypes",   # the real answer with every scalar member of the wrong JSON type
    "size": "size",               # the real answer padded (or replaced) to exactly `bytes` bytes
    "truncate": "truncate",       # Content-Length of the whole body, only `sendBytes` sent, then close
    "truncated": "truncate",
    "hang": "hang",               # like truncate, then the connection stays open `holdMs` (or until stop)
    "delay": "delay",             # wait `delayMs`, then answer normally
    "stall": "delay",
    "reset": "reset",             # connection reset (RST) without an answer
    "close": "close",             # connection closed without an answer
}


class FaultError(ValueError):
    pass


class Fault:
    def __init__(self, fid, description):
        if not isinstance(description, dict):
            raise FaultError("a fault is a JSON object")
        kind = KINDS.get(str(description.get("kind", "")).lower())
        if kind is None:
            raise FaultError(f"unknown fault kind {description.get('kind')!r}; known: {sorted(set(KINDS.values()))}")
        self.id = fid
        self.kind = kind
        self.method = str(description.get("method", "*")).upper()
        self.path = str(description.get("path", "*"))
        self.status = description.get("status")
        self.body = description.get("body")
        self.content_type = description.get("contentType")
        self.bytes = description.get("bytes")
        self.send_bytes = description.get("sendBytes")
        self.delay_ms = int(description.get("delayMs", 0) or 0)
        self.hold_ms = int(description.get("holdMs", 60000) or 0)
        self.times = description.get("times")          # None: until cleared
        self.after = int(description.get("after", 0) or 0)
        self.seen = 0
        self.applied = 0
        if kind == "status" and not isinstance(self.status, int):
            raise FaultError("a status fault needs an integer 'status'")
        if kind == "size" and not isinstance(self.bytes, int):
            raise FaultError("a size fault needs an integer 'bytes'")
        if kind == "delay" and self.delay_ms <= 0:
            raise FaultError("a delay fault needs a positive 'delayMs'")

    def matches(self, method, path):
        return (self.method in ("*", "ANY") or self.method == method) and \
            fnmatch.fnmatchcase(path.lower().rstrip("/") or "/", self.path.lower().rstrip("/") or "/")

    @property
    def exhausted(self):
        return self.times is not None and self.applied >= self.times

    def describe(self):
        return {"id": self.id, "kind": self.kind, "method": self.method, "path": self.path,
                "status": self.status, "delayMs": self.delay_ms, "bytes": self.bytes,
                "sendBytes": self.send_bytes, "times": self.times, "after": self.after,
                "applied": self.applied}


class FaultSet:
    def __init__(self):
        self._lock = threading.Lock()
        self._faults = []
        self._ids = itertools.count(1)

    def add(self, description):
        fault = Fault(next(self._ids), description)
        with self._lock:
            self._faults.append(fault)
        return fault

    def remove(self, fid):
        with self._lock:
            before = len(self._faults)
            self._faults = [f for f in self._faults if f.id != fid]
            return len(self._faults) != before

    def clear(self):
        with self._lock:
            self._faults = []

    def list(self):
        with self._lock:
            return [f.describe() for f in self._faults]

    def take(self, method, path):
        """The fault to apply to this request, if any; counts it. Exhausted faults are dropped."""
        with self._lock:
            for f in self._faults:
                if not f.matches(method, path):
                    continue
                f.seen += 1
                if f.seen <= f.after:
                    continue
                f.applied += 1
                if f.exhausted:
                    self._faults.remove(f)
                return f
        return None


def wrong_types(value):
    """The same structure with every scalar replaced by a value of another JSON type."""
    if isinstance(value, dict):
        return {k: wrong_types(v) for k, v in value.items()}
    if isinstance(value, list):
        return [wrong_types(v) for v in value] if value else {"unexpected": True}
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return str(value)
    if isinstance(value, str):
        return 12345
    return 0  # null


def padded(body, size):
    """Exactly `size` bytes: the body followed by spaces (still valid JSON), or a JSON string of
    that length when the body is empty or longer."""
    if body and len(body) <= size:
        return body + b" " * (size - len(body))
    if size < 2:
        return b" " * size
    return b'"' + b"x" * (size - 2) + b'"'


def body_bytes(body):
    if body is None:
        return b""
    if isinstance(body, str):
        return body.encode("utf-8")
    return json.dumps(body, separators=(",", ":")).encode("utf-8")
