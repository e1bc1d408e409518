# SPDX-License-Identifier: GPL-2.0-or-later
"""Real, small media made with ffmpeg at run time: a 320x240 test picture with a 1 kHz tone, cut into
MPEG-TS segments of SEGMENT_SECONDS. Segments are numbered by wall-clock time (segment k covers the
Unix seconds [k * SEGMENT_SECONDS, (k + 1) * SEGMENT_SECONDS)), so a live playlist, an endless live
stream and a catch-up window all address one timeline, and consecutive segments have consecutive
timestamps. Segments are made when first asked for and kept a while; nothing runs in the
background."""

import collections
import shutil
import subprocess
import threading
import time

SEGMENT_SECONDS = 3
FRAME_RATE = 25
# Timestamps restart once a day (a multiple of the segment length, below the 33-bit PTS range).
TIMESTAMP_PERIOD = 86400
RECORDING_SECONDS = 60
CACHED_SEGMENTS = 64
# How long one endless stream is served at most.
MAX_STREAM_SECONDS = 4 * 3600

_SOURCES = ["-f", "lavfi", "-i", f"testsrc=size=320x240:rate={FRAME_RATE}",
            "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000"]
_CODECS = ["-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
           "-g", str(FRAME_RATE * SEGMENT_SECONDS), "-keyint_min", str(FRAME_RATE * SEGMENT_SECONDS),
           "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k",
           "-muxdelay", "0", "-muxpreload", "0", "-f", "mpegts"]


def segment_at(unix_seconds):
    return int(unix_seconds // SEGMENT_SECONDS)


class Media:
    def __init__(self, ffmpeg=None):
        self.ffmpeg = ffmpeg or shutil.which("ffmpeg")
        self._lock = threading.Lock()
        self._segments = collections.OrderedDict()
        self._recording = None
        self.stopping = threading.Event()  # set when the server stops: endless streams end

    @property
    def available(self):
        return self.ffmpeg is not None

    def _encode(self, seconds, offset):
        command = [self.ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", *_SOURCES,
                   "-t", str(seconds), *_CODECS, "-output_ts_offset", str(offset), "pipe:1"]
        return subprocess.run(command, check=True, capture_output=True, timeout=60).stdout

    def segment(self, index):
        """The MPEG-TS bytes of segment `index`."""
        with self._lock:
            body = self._segments.get(index)
            if body is None:
                offset = (index * SEGMENT_SECONDS) % TIMESTAMP_PERIOD
                body = self._encode(SEGMENT_SECONDS, offset)
                self._segments[index] = body
                while len(self._segments) > CACHED_SEGMENTS:
                    self._segments.popitem(last=False)
            else:
                self._segments.move_to_end(index)
            return body

    def recording(self):
        """A finished recording: RECORDING_SECONDS of MPEG-TS, made once."""
        with self._lock:
            if self._recording is None:
                self._recording = self._encode(RECORDING_SECONDS, 0)
            return self._recording

    def endless(self, clock=time.time):
        """An endless live MPEG-TS stream from now on, delivered at the pace it airs: the current
        segment at once, each later one as its predecessor has aired. Ends when the server stops
        or after MAX_STREAM_SECONDS."""
        first = segment_at(clock())
        for index in range(first, first + MAX_STREAM_SECONDS // SEGMENT_SECONDS):
            delay = index * SEGMENT_SECONDS - clock()
            if (delay > 0 and self.stopping.wait(delay)) or self.stopping.is_set():
                return
            yield self.segment(index)


MEDIA = Media()
