# SPDX-License-Identifier: GPL-2.0-or-later
"""The answers of the fake server's Jellyfin API as the handlers build them: a `Response` (or a
`Deferred` one), JSON and empty answers, and the server's error bodies for an `ApiError`."""

import json

from .util import trace_id

JSON = "application/json; charset=utf-8"
PROBLEM = "application/problem+json; charset=utf-8"
TEXT_ERROR = b"Error processing request."


class Response:
    """An answer. `body` is bytes, or an iterator of byte chunks for an endless stream (sent
    chunked)."""

    def __init__(self, status=200, body=b"", content_type=None, headers=None, length=None):
        self.status = status
        self.body = body
        self.content_type = content_type
        self.headers = list(headers or [])
        self.length = length      # Content-Length of a HEAD answer, whose body is not sent

    @property
    def is_json(self):
        return (self.content_type or "").startswith("application/json") and bool(self.body)


class Deferred:
    """An answer whose making takes time (media encoding): `make()` builds the Response after the
    state lock is released, so other requests go on meanwhile."""

    def __init__(self, make):
        self.make = make


def json_response(value, status=200):
    return Response(status, json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode("utf-8"), JSON)


def no_content():
    return Response(204)


def error_response(err):
    if err.kind == "text":
        return Response(err.status, TEXT_ERROR, "text/plain")
    if err.kind == "string":
        return json_response(err.message, err.status)
    if err.kind == "notfound":
        body = {"type": "https://tools.ietf.org/html/rfc9110#section-15.5.5", "title": "Not Found",
                "status": 404, "traceId": trace_id()}
        return Response(404, json.dumps(body, separators=(",", ":")).encode(), PROBLEM)
    if err.kind == "validation":
        body = {"type": "https://tools.ietf.org/html/rfc9110#section-15.5.1",
                "title": "One or more validation errors occurred.", "status": 400,
                "errors": {err.param: [err.message]}, "traceId": trace_id()}
        return Response(400, json.dumps(body, separators=(",", ":")).encode(), PROBLEM)
    return Response(err.status)
