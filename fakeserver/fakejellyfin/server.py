# SPDX-License-Identifier: GPL-2.0-or-later
"""HTTP plumbing: the Jellyfin port (API, request log, faults) and the control port."""

import fnmatch
import http.server
import json
import socket
import struct
import threading
import traceback
import urllib.parse

from . import control, faults as faults_mod, media
from .context import Context
from .responses import JSON, TEXT_ERROR, Deferred, Response
from .routes import dispatch
from .util import format_date, utcnow


class RequestLog:
    def __init__(self, path=None):
        self._lock = threading.Lock()
        self._entries = []
        self._seq = 0
        self._file = open(path, "a", encoding="utf-8") if path else None

    def record(self, entry):
        with self._lock:
            self._seq += 1
            entry["seq"] = self._seq
            self._entries.append(entry)
        return entry

    def finish(self, entry, status, size=None):
        """The answer's status and the bytes of its body (None for a streamed or no answer)."""
        entry["status"] = status
        entry["bytes"] = size
        if self._file is not None:
            with self._lock:
                self._file.write(json.dumps(entry, ensure_ascii=False) + "\n")
                self._file.flush()

    def list(self, since=0, path=None, method=None):
        with self._lock:
            out = [e for e in self._entries if e["seq"] > since]
        if path:
            out = [e for e in out if fnmatch.fnmatchcase(e["path"].lower(), path.lower())]
        if method:
            out = [e for e in out if e["method"] == method.upper()]
        return out

    def clear(self):
        with self._lock:
            self._entries = []

    def close(self):
        if self._file is not None:
            self._file.close()


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128


class _BaseHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "Kestrel"
    sys_version = ""

    def log_message(self, fmt, *args):  # quiet
        pass

    def version_string(self):
        return self.server_version

    def _read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            data = bytearray()
            while True:
                line = self.rfile.readline()
                size = int(line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(data)
                data += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _send(self, response, head_only=False):
        self.send_response(response.status)
        if response.content_type:
            self.send_header("Content-Type", response.content_type)
        for name, value in response.headers:
            self.send_header(name, value)
        body = response.body or b""
        endless = not isinstance(body, (bytes, bytearray))
        if endless:
            self.send_header("Transfer-Encoding", "chunked")
        elif response.status not in (204, 304):
            length = response.length if response.length is not None else len(body)
            self.send_header("Content-Length", str(length))
        self.end_headers()
        if endless:
            self._send_chunks(iter(()) if head_only else body)
            close = getattr(body, "close", None)
            if close:
                close()
            return
        if not head_only and response.status not in (204, 304) and body:
            self.wfile.write(body)
        self.wfile.flush()

    def _send_chunks(self, chunks):
        """Chunked transfer of an endless stream, until it ends or the client goes away."""
        try:
            for chunk in chunks:
                if chunk:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                    self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except OSError:
            self.close_connection = True

    def do_GET(self):
        self._handle()

    do_POST = do_DELETE = do_PUT = do_PATCH = do_HEAD = do_OPTIONS = do_GET


class JellyfinHandler(_BaseHandler):
    """One connection on the Jellyfin port."""

    def _handle(self):
        fake = self.server.fake
        body = self._read_body()
        split = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(split.path) or "/"
        routed = fake.state.route_path(path)
        if routed is None:
            # Outside the server's base path: like the server, nothing answers there.
            fake.log.finish(fake.log.record({
                "time": format_date(utcnow()), "method": self.command, "path": path,
                "query": _query_dict(split.query), "headers": _headers_dict(self.headers),
                "body": body.decode("utf-8", "replace"), "remote": self.client_address[0],
                "fault": None, "outsideBasePath": True}), 404)
            self._send(Response(404, b"", None))
            return
        path = routed
        entry = fake.log.record({
            "time": format_date(utcnow()), "method": self.command, "path": path,
            "query": _query_dict(split.query),
            "headers": _headers_dict(self.headers), "body": body.decode("utf-8", "replace"),
            "remote": self.client_address[0], "fault": None,
        })
        fault = fake.faults.take(self.command, path)
        if fault is not None:
            entry["fault"] = fault.id
            if fault.delay_ms and fake.stopping.wait(fault.delay_ms / 1000.0):
                self.close_connection = True
                return
            if fault.kind in ("reset", "close"):
                fake.log.finish(entry, None)
                self._drop(reset=fault.kind == "reset")
                return
        response = None
        if fault is None or fault.kind in ("delay", "wrongTypes", "size", "truncate", "hang"):
            response = fake.answer(self.command, path, split.query, self.headers, body, self.client_address[0])
        if isinstance(response, Deferred):
            response = _made(response)
        if fault is not None and fault.kind != "delay":
            response = _faulty(fault, response)
        body = response.body
        fake.log.finish(entry, response.status, len(body) if isinstance(body, (bytes, bytearray)) else None)
        if fault is not None and fault.kind in ("truncate", "hang"):
            self._send_truncated(response, fault, hold_ms=fault.hold_ms if fault.kind == "hang" else 0)
            return
        self._send(response, head_only=self.command == "HEAD")

    def _drop(self, reset):
        self.close_connection = True
        conn = self.connection
        if reset:
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        for f in (self.rfile, self.wfile):
            try:
                f.close()
            except OSError:
                pass
        conn.close()

    def _send_truncated(self, response, fault, hold_ms=0):
        body = response.body or b""
        sent = fault.send_bytes if isinstance(fault.send_bytes, int) else len(body) // 2
        self.send_response(response.status)
        self.send_header("Content-Type", response.content_type or JSON)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body[:max(0, min(sent, len(body) - 1))])
        self.wfile.flush()
        if hold_ms:
            self.server.fake.stopping.wait(hold_ms / 1000.0)
        self._drop(reset=False)


def _made(deferred):
    try:
        return deferred.make()
    except Exception:  # like the server: a failure while making the answer is a 500
        traceback.print_exc()
        return Response(500, TEXT_ERROR, "text/plain")


def _faulty(fault, real):
    """The answer a fault gives instead of (or made from) the real one."""
    ctype = fault.content_type
    if fault.kind == "status":
        body = faults_mod.body_bytes(fault.body)
        return Response(fault.status, body, ctype or (_own_body_type(fault) if body else None))
    if fault.kind == "body":
        body = faults_mod.body_bytes(fault.body)
        return Response(fault.status or 200, body, ctype or _own_body_type(fault))
    if fault.kind == "empty":
        return Response(fault.status or 200, b"", ctype or JSON)
    if fault.kind == "garbage":
        body = (faults_mod.body_bytes(fault.body) if fault.body is not None
                else b"<html><body>502 Bad Gateway</body></html>")
        return Response(fault.status or 200, body, ctype or JSON)
    if fault.kind == "wrongTypes":
        try:
            value = json.loads(real.body) if real.body else {}
        except ValueError:
            value = {}
        return Response(fault.status or real.status, json.dumps(faults_mod.wrong_types(value)).encode(), JSON)
    if fault.kind == "size":
        return Response(fault.status or real.status, faults_mod.padded(real.body, fault.bytes), ctype or JSON)
    if fault.kind in ("truncate", "hang"):
        body = real.body if real.body else faults_mod.padded(b"", 1024)
        if fault.bytes:
            body = faults_mod.padded(real.body, fault.bytes)
        return Response(fault.status or real.status, body, real.content_type or JSON)
    return real


def _own_body_type(fault):
    """The content type of a body the fault brings: text for a string, else JSON."""
    return "text/plain" if isinstance(fault.body, str) else JSON


def _query_dict(query):
    out = {}
    for key, value in urllib.parse.parse_qsl(query, keep_blank_values=True):
        out.setdefault(key, []).append(value)
    return out


def _headers_dict(headers):
    out = {}
    for name, value in headers.items():
        out[name] = value if name not in out else out[name] + ", " + value
    return out


class ControlHandler(_BaseHandler):
    def _handle(self):
        fake = self.server.fake
        body = self._read_body()
        split = urllib.parse.urlsplit(self.path)
        status, value = control.handle(fake, self.command, split.path, split.query, body)
        payload = json.dumps(value, ensure_ascii=False).encode("utf-8")
        self._send(Response(status, payload, "application/json; charset=utf-8"))


class FakeJellyfin:
    """The two listening ports around one State."""

    def __init__(self, state, host="127.0.0.1", port=0, control_port=0, request_log=None, base_path=""):
        self.state = state
        self.host = host
        self.faults = faults_mod.FaultSet()
        self.log = RequestLog(request_log)
        self.stopping = threading.Event()
        self.api_server = _Server((host, port), JellyfinHandler)
        self.api_server.fake = self
        self.control_server = _Server((host, control_port), ControlHandler)
        self.control_server.fake = self
        self.port = self.api_server.server_address[1]
        self.control_port = self.control_server.server_address[1]
        state.base_path = base_path
        shown_host = f"[{host}]" if ":" in host else host
        state.base_url = f"http://{shown_host}:{self.port}{base_path}"
        self._threads = []

    def answer(self, method, path, query, headers, body, client_ip):
        st = self.state
        with st.lock:
            ctx = Context(st, method, path, query, headers, body, client_ip)
            return dispatch(st, ctx)

    def start(self):
        for srv in (self.api_server, self.control_server):
            t = threading.Thread(target=srv.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
            t.start()
            self._threads.append(t)
        idle = threading.Thread(target=self._stop_idle_playback, daemon=True)
        idle.start()
        self._threads.append(idle)

    def _stop_idle_playback(self):
        """The server checks for idle sessions on a timer (SessionManager.StartCheckTimers); here at
        least every second, so that a short idlePlaybackSeconds holds closely too."""
        while not self.stopping.wait(min(1.0, max(0.1, float(self.state.server["idlePlaybackSeconds"])))):
            with self.state.lock:
                self.state.stop_idle_playback()

    def stop(self):
        self.stopping.set()
        media.MEDIA.stopping.set()
        for srv in (self.api_server, self.control_server):
            srv.shutdown()
            srv.server_close()
        self.log.close()
