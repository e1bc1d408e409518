# SPDX-License-Identifier: GPL-2.0-or-later
"""Real media: segments on one timeline, the pacing of endless streams, the IPTV source's live and
catch-up playlists, and the Jellyfin stream endpoints serving them."""

import http.client
import json
import subprocess
import sys
import time
import unittest
import urllib.parse

from support import CH_ONE, DEMO, DEMO_TOKEN, FAKESERVER, ServerTestCase

sys.path.insert(0, FAKESERVER)
from fakejellyfin import media  # noqa: E402  (the package beside the tests)

NEEDS_FFMPEG = unittest.skipUnless(media.MEDIA.available, "ffmpeg is not installed")


def probe(body):
    """(codec, start time) of each stream ffprobe finds in MPEG-TS bytes."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,start_time",
                          "-of", "json", "-i", "pipe:0"], input=body, capture_output=True, check=True)
    return [(s["codec_name"], float(s["start_time"])) for s in json.loads(out.stdout)["streams"]]


class EndlessPacingTest(unittest.TestCase):
    """The endless stream on a fake clock: the current segment at once, each later one when its
    predecessor has aired."""

    def test_segments_follow_the_clock(self):
        clock = [1000.5]
        waits = []

        class Stopping:
            def wait(self, delay):
                waits.append(delay)
                clock[0] += delay
                return len(waits) >= 3

            def is_set(self):
                return False

        source = media.Media(ffmpeg="unused")
        source.stopping = Stopping()
        source.segment = lambda index: f"segment {index}".encode()
        first = media.segment_at(1000.5)
        self.assertEqual(list(source.endless(clock=lambda: clock[0])),
                         [f"segment {first + n}".encode() for n in range(3)])
        self.assertEqual(waits, [(first + 1) * 3 - 1000.5, 3.0, 3.0])


@NEEDS_FFMPEG
class GeneratedMediaTest(ServerTestCase):
    scenario = None

    def setUp(self):
        super().setUp()
        with open(DEMO) as f:
            scenario = json.load(f)
        scenario["media"] = {"generated": True}
        self.control("POST", "/scenario", scenario)

    def test_consecutive_segments_have_consecutive_timestamps(self):
        now = media.segment_at(time.time())
        first, second = (self.get(f"/iptv/one/seg/{index}.ts", token=None) for index in (now - 1, now))
        self.assertEqual((first.status, first.content_type), (200, "video/mp2t"))
        a, b = probe(first.body), probe(second.body)
        self.assertEqual([codec for codec, _ in a], ["h264", "aac"])
        self.assertAlmostEqual(b[0][1] - a[0][1], media.SEGMENT_SECONDS, places=3)
        # Segments yet to air are not there.
        self.assertEqual(self.get(f"/iptv/one/seg/{now + 5}.ts", token=None).status, 404)

    def test_live_and_catchup_playlists_of_the_iptv_source(self):
        live = self.get("/iptv/one/live.m3u8", token=None).body.decode().splitlines()
        self.assertNotIn("#EXT-X-ENDLIST", live)
        self.assertEqual(len([line for line in live if line.startswith("seg/")]), 6)

        now = int(time.time())
        start = now - 3600
        window = self.get(f"/iptv/one/live.m3u8?utc={start}&lutc={now}", token=None).body.decode().splitlines()
        segments = [line for line in window if line.startswith("seg/")]
        self.assertEqual(segments[0], f"seg/{media.segment_at(start)}.ts")
        self.assertEqual(segments[-1], f"seg/{media.segment_at(now)}.ts")
        self.assertEqual(window[-1], "#EXT-X-ENDLIST")
        self.assertEqual(self.get(f"/iptv/one/live.m3u8?utc={now + 60}&lutc={now}", token=None).status, 400)

    def test_jellyfin_streams_carry_real_media(self):
        info = self.ok_json("POST", f"/Items/{CH_ONE}/PlaybackInfo",
                            {"AutoOpenLiveStream": True, "DeviceProfile": {"DirectPlayProfiles": [{"Type": "Video"}]}})
        # The server writes its LAN address; the path is what matters here.
        path = urllib.parse.urlsplit(info["MediaSources"][0]["Path"]).path
        # The opened stream is endless: read its first segment and hang up.
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=20)
        conn.request("GET", path)
        answer = conn.getresponse()
        self.assertEqual(answer.getheader("Transfer-Encoding"), "chunked")
        head = answer.read(188 * 200)
        conn.close()
        self.assertEqual([codec for codec, _ in probe(head)], ["h264", "aac"])

        q = f"LiveStreamId={info['MediaSources'][0]['LiveStreamId']}&ApiKey={DEMO_TOKEN}"
        playlist = self.get(f"/Videos/{CH_ONE}/live.m3u8?{q}", token=None).body.decode().splitlines()
        segment = [line for line in playlist if line.startswith("hls/")][-1]
        self.assertEqual([c for c, _ in probe(self.get(f"/Videos/{CH_ONE}/{segment}", token=None).body)],
                         ["h264", "aac"])


if __name__ == "__main__":
    unittest.main()
