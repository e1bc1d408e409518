# SPDX-License-Identifier: GPL-2.0-or-later
"""Media the fake server hands out: opened live streams, the live HLS playlist and its segments,
static recording streams, item images, and the IPTV source behind the channels.

By default the bodies are synthetic MPEG-TS (a PAT followed by null packets), or the files the
scenario's "media" section names. With `"media": {"generated": true}` (and ffmpeg installed) they
are real, playable media from `media.MEDIA`: live streams and playlists at the pace they air,
segments on one wall-clock timeline, a 60-second recording."""

import functools
import hashlib
import os
import struct
import time
import zlib

from .media import MEDIA, SEGMENT_SECONDS, segment_at
from .responses import Deferred, Response
from .state import ApiError
from .util import parse_guid, stable_guid

TS_PACKET = 188
# Segments a new live playlist already lists: the transcode has been running that long.
LEAD_SEGMENTS = 3
DEFAULT_LIVE_BYTES = 4 * 1024 * 1024
DEFAULT_RECORDING_BYTES = 2 * 1024 * 1024
DEFAULT_SEGMENT_BYTES = 188 * 1024


@functools.lru_cache(maxsize=4)
def synthetic_ts(size):
    """`size` bytes (rounded down to whole packets) of a valid transport stream: a PAT, then null packets."""
    pat_payload = bytes([0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xF0, 0x00])
    crc = zlib.crc32(pat_payload[1:]) & 0xFFFFFFFF  # placeholder checksum; demuxers resync on null packets
    pat = bytes([0x47, 0x40, 0x00, 0x10]) + pat_payload + struct.pack(">I", crc)
    pat += b"\xff" * (TS_PACKET - len(pat))
    null = bytes([0x47, 0x1F, 0xFF, 0x10]) + b"\xff" * (TS_PACKET - 4)
    count = max(1, size // TS_PACKET)
    return pat + null * (count - 1)


def media_bytes(state, kind):
    """The body of a stream of `kind` ('live', 'recording', 'segment')."""
    media = getattr(state, "media", None) or {}
    path = media.get(kind)
    if path and os.path.isfile(path):
        with open(path, "rb") as f:
            return f.read()
    default = {"live": DEFAULT_LIVE_BYTES, "recording": DEFAULT_RECORDING_BYTES,
               "segment": DEFAULT_SEGMENT_BYTES}[kind]
    return synthetic_ts(int(media.get(kind + "Bytes", default)))


def generated(state):
    """Whether the scenario asks for real media and ffmpeg is there to make it."""
    return bool((getattr(state, "media", None) or {}).get("generated")) and MEDIA.available


def _live_body(ctx):
    """An opened live stream's body: endless real media, or the fixed bytes."""
    if generated(ctx.state):
        return Response(200, MEDIA.endless(), "video/mp2t")
    return _binary(ctx, media_bytes(ctx.state, "live"), "video/mp2t")


def close_live_stream(state, live_stream_id):
    """Takes one consumer away; the tuner is freed at none (MediaSourceManager.CloseLiveStream)."""
    stream = state.live_streams.get(live_stream_id)
    if stream is None:
        return
    stream["consumerCount"] -= 1
    if stream["consumerCount"] <= 0:
        del state.live_streams[live_stream_id]
        state.stream_files.pop(stream["fileId"], None)


def _binary(ctx, body, content_type, status=200, headers=()):
    if ctx.method == "HEAD":
        return Response(status, b"", content_type, list(headers) + [("Accept-Ranges", "bytes")], length=len(body))
    return Response(status, body, content_type, list(headers) + [("Accept-Ranges", "bytes")])


def _ranged(ctx, body, content_type):
    """Honours a single 'Range: bytes=a-b' request like a static file answer."""
    header = ctx.headers.get("Range")
    if not header or not header.startswith("bytes="):
        return _binary(ctx, body, content_type)
    ranges = header[6:].split(",")[0].strip()
    start_text, _, end_text = ranges.partition("-")
    size = len(body)
    try:
        if start_text == "":
            start, end = max(0, size - int(end_text)), size - 1
        else:
            start = int(start_text)
            end = min(int(end_text), size - 1) if end_text else size - 1
    except ValueError:
        return _binary(ctx, body, content_type)
    if start >= size or start > end:
        return Response(416, b"", None, [("Content-Range", f"bytes */{size}")])
    return _binary(ctx, body[start:end + 1], content_type, 206, [("Content-Range", f"bytes {start}-{end}/{size}")])


def live_stream_file(ctx):
    live_stream_id = ctx.state.stream_files.get(ctx.params["fileId"].lower())
    if live_stream_id is None:
        raise ApiError.text(404)
    return _live_body(ctx)


def _is_audio(ctx):
    """An audio source's transcode lives under /Audio/ (Jellyfin.Api/Controllers/DynamicHlsController.cs:
    Audio/{itemId}/master.m3u8, main.m3u8 and hls1/ segments; AudioController.cs: stream)."""
    return ctx.path.lower().startswith("/audio/")


def _playlist_id(item_id, ctx):
    return stable_guid("playlist", item_id, ctx.q("LiveStreamId") or "", ctx.q("PlaySessionId") or "",
                       ctx.q("MediaSourceId") or "")


def live_playlist(ctx):
    """An EVENT playlist as ffmpeg writes it; one more segment every few seconds."""
    item_id = ctx.path_guid("itemId")
    st = ctx.state
    kind, _ = st.find_item(item_id)
    if kind is None:
        raise ApiError.not_found()
    live_stream_id = ctx.q("LiveStreamId")
    if live_stream_id and live_stream_id not in st.live_streams:
        raise ApiError.text(500)
    playlist_id = _playlist_id(item_id, ctx)
    started = st.hls_started.setdefault(playlist_id, st.now())
    count = min(2000, LEAD_SEGMENTS + int((st.now() - started).total_seconds()) // SEGMENT_SECONDS)
    lines = ["#EXTM3U", "#EXT-X-VERSION:3", f"#EXT-X-TARGETDURATION:{SEGMENT_SECONDS}",
             "#EXT-X-MEDIA-SEQUENCE:0", "#EXT-X-PLAYLIST-TYPE:EVENT"]
    segments = "hls1" if _is_audio(ctx) else "hls"
    for n in range(count):
        lines += [f"#EXTINF:{SEGMENT_SECONDS}.000000,", f"{segments}/{playlist_id}/{playlist_id}{n}.ts"]
    body = ("\n".join(lines) + "\n").encode()
    return _binary(ctx, body, "application/x-mpegURL")


def master_playlist(ctx):
    """The transcoding entry point: one variant that leads to the live playlist with the same query."""
    item_id = ctx.path_guid("itemId")
    kind, _ = ctx.state.find_item(item_id)
    if kind is None:
        raise ApiError.not_found()
    query = ctx.raw_query.lstrip("&")
    body = ("#EXTM3U\n#EXT-X-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=8192000,CODECS=\"avc1.640028,mp4a.40.2\"\n"
            f"{'main' if _is_audio(ctx) else 'live'}.m3u8?{query}\n").encode()
    return _binary(ctx, body, "application/x-mpegURL")


def hls_segment(ctx):
    """Segment n of a live playlist: with real media, the segment that aired n segments after the
    playlist's first."""
    if parse_guid(ctx.params["itemId"]) is None:
        raise ApiError.not_found()
    playlist_id, segment = ctx.params["playlistId"], ctx.params["segment"]
    started = ctx.state.hls_started.get(playlist_id)
    if not generated(ctx.state) or started is None:
        return _binary(ctx, media_bytes(ctx.state, "segment"), "video/mp2t")
    number = segment[len(playlist_id):].split(".")[0]
    if not segment.startswith(playlist_id) or not number.isdigit():
        raise ApiError.not_found()
    index = segment_at(started.timestamp()) - LEAD_SEGMENTS + int(number)
    return Deferred(lambda: _binary(ctx, MEDIA.segment(index), "video/mp2t"))


def video_stream(ctx):
    """GET /Videos/{id}/stream: an opened live stream or a recording's file (with ranges)."""
    st = ctx.state
    item_id = ctx.path_guid("itemId")
    live_stream_id = ctx.q("liveStreamId")
    if live_stream_id:
        if live_stream_id not in st.live_streams:
            raise ApiError.text(500)
        return _live_body(ctx)
    kind, item = st.find_item(item_id)
    if kind is None:
        raise ApiError.not_found()
    if kind != "recording":
        raise ApiError.text(400)
    if generated(st):
        return Deferred(lambda: _ranged(ctx, MEDIA.recording(), "video/mp2t"))
    return _ranged(ctx, media_bytes(st, "recording"), "video/mp2t")


# ---- the IPTV source: what tuner URLs and reference playlists name (not a Jellyfin endpoint)

IPTV_WINDOW = 6
IPTV_MAX_SEGMENTS = 2400


def _media_playlist(first, last, ended):
    lines = ["#EXTM3U", "#EXT-X-VERSION:3", f"#EXT-X-TARGETDURATION:{SEGMENT_SECONDS}",
             f"#EXT-X-MEDIA-SEQUENCE:{first}"]
    if ended:
        lines.append("#EXT-X-PLAYLIST-TYPE:VOD")
    for index in range(first, last + 1):
        lines += [f"#EXTINF:{SEGMENT_SECONDS}.000000,", f"seg/{index}.ts"]
    if ended:
        lines.append("#EXT-X-ENDLIST")
    return ("\n".join(lines) + "\n").encode()


def iptv_playlist(ctx):
    """The channel's live playlist, a sliding window ending now; with the shift catch-up parameters
    utc (start) and lutc (now) a finished playlist of that window instead."""
    if not generated(ctx.state):
        raise ApiError.not_found()
    now = segment_at(time.time())
    utc = ctx.q("utc")
    if utc is None:
        body = _media_playlist(now - IPTV_WINDOW + 1, now, False)
    else:
        try:
            start = segment_at(int(utc))
            end = min(now, segment_at(int(ctx.q("lutc") or time.time())))
        except ValueError:
            raise ApiError.text(400)
        if start > end:
            raise ApiError.text(400)
        body = _media_playlist(max(start, end - IPTV_MAX_SEGMENTS + 1), end, True)
    return _binary(ctx, body, "application/x-mpegURL")


def iptv_segment(ctx):
    if not generated(ctx.state) or not ctx.params["index"].isdigit():
        raise ApiError.not_found()
    index = int(ctx.params["index"])
    if index > segment_at(time.time()) + 1:
        raise ApiError.not_found()
    return Deferred(lambda: _binary(ctx, MEDIA.segment(index), "video/mp2t"))


def iptv_stream(ctx):
    """The channel as one endless MPEG-TS stream."""
    if not generated(ctx.state):
        raise ApiError.not_found()
    return Response(200, MEDIA.endless(), "video/mp2t")


@functools.lru_cache(maxsize=256)
def placeholder_png(tag):
    """A small solid-colour PNG whose colour comes from the image tag."""
    r, g, b = hashlib.md5(tag.encode()).digest()[:3]
    width = height = 16
    raw = b"".join(b"\x00" + bytes([r, g, b]) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
