# SPDX-License-Identifier: GPL-2.0-or-later
"""Test support: runs fake_jellyfin.py as a child process, talks HTTP to both ports, and checks
answers against the published OpenAPI schemas and the reference fixtures."""

import http.client
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FAKESERVER = os.path.dirname(HERE)
SCRIPT = os.path.join(FAKESERVER, "fake_jellyfin.py")
DEMO = os.path.join(FAKESERVER, "scenarios", "demo.json")


def reference_dir():
    """The Jellyfin API reference (OpenAPI subsets and example answers), if it is reachable."""
    candidates = [os.environ.get("JELLYFIN_API_REFERENCE"),
                  os.path.join(FAKESERVER, "..", "..", "shared", "jellyfin-api"),
                  os.path.join(FAKESERVER, "..", "shared", "jellyfin-api")]
    for c in candidates:
        if c and os.path.isfile(os.path.join(c, "openapi", "jellyfin-10.11.11-subset.json")):
            return os.path.abspath(c)
    return None


DEMO_TOKEN = "d0d0cafed0d0cafed0d0cafed0d0cafe"
DEMO_USER = "6a1b9d3e2c7f48b0a5e4d3c2b1a09f87"
CH_ONE = "1e6c5b4a3f2d41e09c8b7a6f5e4d3c2b"
CH_PLUS1 = "7a3e5c1d9b2f4e6a8c0d2e4f6a8b0c1d"
CH_TWO = "2f7d6c5b4a3e42f1ad9c8b7a6f5e4d3c"
CH_NEWS = "5b8c0e2a4d6f48a1b3c5e7092a4c6e8f"
CH_RADIO = "3a8e7d6c5b4f43a2be0d9c8b7a6f5e4d"
REC_DONE = "0f3e9a8b7c6d45e4a3b2c1d0e9f8a7b6"
REC_LIVE = "2b3c4d5e6f7048192a3b4c5d6e7f8091"


def auth_header(token=None, client="Nivra PVR", device="Kodi", device_id="test-device", version="1.0.0",
                scheme="MediaBrowser"):
    parts = []
    for key, value in (("Client", client), ("Device", device), ("DeviceId", device_id), ("Version", version),
                       ("Token", token)):
        if value is not None:
            parts.append(f'{key}="{value}"')
    return scheme + " " + ", ".join(parts)


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    @property
    def content_type(self):
        return self.headers.get("Content-Type")


class FakeServerProcess:
    def __init__(self, *args):
        self.tmp = tempfile.TemporaryDirectory()
        port_file = os.path.join(self.tmp.name, "ports.json")
        self.proc = subprocess.Popen([sys.executable, SCRIPT, "--port", "0", "--control-port", "0",
                                      "--port-file", port_file, *args],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 20
        while not os.path.exists(port_file):
            if self.proc.poll() is not None:
                raise RuntimeError("fake server exited: " + self.proc.stderr.read().decode())
            if time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("fake server did not start")
            time.sleep(0.02)
        with open(port_file) as f:
            ports = json.load(f)
        self.port, self.control_port = ports["port"], ports["controlPort"]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stderr.close()
        self.tmp.cleanup()

    def request(self, method, path, body=None, headers=None, token=DEMO_TOKEN, port=None, timeout=20):
        hdrs = {}
        if token is not None:
            hdrs["Authorization"] = auth_header(token)
        hdrs.update(headers or {})
        data = body if isinstance(body, (bytes, type(None))) else json.dumps(body).encode()
        if data is not None:
            hdrs.setdefault("Content-Type", "application/json")
        conn = http.client.HTTPConnection("127.0.0.1", port or self.port, timeout=timeout)
        try:
            conn.request(method, path, body=data, headers=hdrs)
            r = conn.getresponse()
            return Answer(r.status, r.headers, r.read())
        finally:
            conn.close()

    def get(self, path, **kw):
        return self.request("GET", path, **kw)

    def control(self, method, path, body=None):
        a = self.request(method, path, body=body, token=None, port=self.control_port)
        value = a.json()
        if a.status != 200:
            raise AssertionError(f"control {method} {path} -> {a.status}: {value}")
        return value


class ServerTestCase(unittest.TestCase):
    """One server per test class, reloaded with the demo scenario before every test."""

    server_args = ()
    scenario = DEMO

    @classmethod
    def setUpClass(cls):
        cls.server = FakeServerProcess(*cls.server_args)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        s = self.server
        s.control("DELETE", "/faults")
        s.control("DELETE", "/requests")
        if self.scenario:
            with open(self.scenario) as f:
                s.control("POST", "/scenario", json.load(f))
        self.get = s.get
        self.request = s.request
        self.control = s.control

    def ok_json(self, method, path, body=None, **kw):
        a = self.request(method, path, body=body, **kw)
        self.assertEqual(a.status, 200, a.body[:300])
        self.assertEqual(a.content_type, "application/json; charset=utf-8")
        return a.json()


# ---------------------------------------------------------------- schema checks

_DATE_RE = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{1,7}))?Z$")
_GUID_RE = re.compile(r"^[0-9a-f]{32}$")


def check_date(text):
    """None when `text` is written as the server writes dates, else the reason."""
    m = _DATE_RE.match(text)
    if not m:
        return "not a UTC date with 0-7 fractional digits"
    frac = m.group(2) or ""
    if frac[:3].strip("0") == "":
        if len(frac) != 7:
            return "a date whose millisecond part is 0 must have exactly 7 fractional digits"
    elif frac.endswith("0"):
        return "trailing zeros of the fraction must be removed"
    return None


class Schema:
    def __init__(self, openapi_file):
        with open(openapi_file) as f:
            self.doc = json.load(f)
        self.schemas = self.doc["components"]["schemas"]

    def _resolve(self, node):
        while True:
            if "$ref" in node:
                node = self.schemas[node["$ref"].rsplit("/", 1)[1]]
            elif "allOf" in node and len(node["allOf"]) == 1 and "properties" not in node:
                only = node["allOf"][0]
                merged = dict(self.schemas[only["$ref"].rsplit("/", 1)[1]]) if "$ref" in only else dict(only)
                for k in ("nullable", "enum"):
                    if k in node:
                        merged[k] = node[k]
                node = merged
            else:
                return node

    def errors(self, value, schema_name):
        out = []
        self._check(value, {"$ref": "#/components/schemas/" + schema_name}, schema_name, out)
        return out

    def _check(self, value, node, where, out):
        nullable = node.get("nullable", False)
        node = self._resolve(node)
        nullable = nullable or node.get("nullable", False)
        if value is None:
            if not nullable:
                out.append(f"{where}: null for a non-nullable member")
            return
        if "enum" in node and value not in node["enum"]:
            out.append(f"{where}: {value!r} is not one of the enum values")
            return
        kind = node.get("type")
        if kind == "object" or "properties" in node:
            if not isinstance(value, dict):
                out.append(f"{where}: expected object, got {type(value).__name__}")
                return
            props = node.get("properties")
            if props is not None:
                for key, v in value.items():
                    if key not in props:
                        if node.get("additionalProperties") is False:
                            out.append(f"{where}: unknown member {key}")
                        continue
                    self._check(v, props[key], f"{where}.{key}", out)
                for key, p in props.items():
                    p_res = self._resolve(p)
                    if key not in value and not p.get("nullable") and not p_res.get("nullable") and \
                            (p_res.get("type") in ("boolean", "integer", "number")
                             or p_res.get("format") in ("uuid", "date-time")):
                        out.append(f"{where}: non-nullable member {key} missing")
            elif isinstance(node.get("additionalProperties"), dict):
                for key, v in value.items():
                    self._check(v, node["additionalProperties"], f"{where}[{key}]", out)
        elif kind == "array":
            if not isinstance(value, list):
                out.append(f"{where}: expected array, got {type(value).__name__}")
                return
            for i, v in enumerate(value):
                self._check(v, node.get("items", {}), f"{where}[{i}]", out)
        elif kind == "string":
            if not isinstance(value, str):
                out.append(f"{where}: expected string, got {type(value).__name__}")
            elif node.get("format") == "uuid" and not _GUID_RE.match(value):
                out.append(f"{where}: {value!r} is not a 32-hex GUID")
            elif node.get("format") == "date-time" and check_date(value):
                out.append(f"{where}: {value!r}: {check_date(value)}")
        elif kind == "integer":
            if not isinstance(value, int) or isinstance(value, bool):
                out.append(f"{where}: expected integer, got {value!r}")
        elif kind == "number":
            if not isinstance(value, (int, float)) or isinstance(value, bool):
                out.append(f"{where}: expected number, got {value!r}")
        elif kind == "boolean":
            if not isinstance(value, bool):
                out.append(f"{where}: expected boolean, got {value!r}")


def member_order_errors(ours, fixture, where="$"):
    """Members that both objects have must come in the same order (the server's declaration order)."""
    out = []
    if isinstance(ours, dict) and isinstance(fixture, dict):
        common = [k for k in fixture if k in ours]
        if [k for k in ours if k in fixture] != common:
            out.append(f"{where}: member order {[k for k in ours if k in fixture]} differs from {common}")
        for k in common:
            out += member_order_errors(ours[k], fixture[k], f"{where}.{k}")
    elif isinstance(ours, list) and isinstance(fixture, list) and ours and fixture:
        out += member_order_errors(ours[0], fixture[0], f"{where}[0]")
    return out
