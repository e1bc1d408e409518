# SPDX-License-Identifier: GPL-2.0-or-later
"""The control port: faults, the request log, issued secrets, records changed "on the server",
scenario loading and the generator."""

import http.client
import json
import time
import unittest

from support import (CH_ONE, DEMO, DEMO_TOKEN, REC_DONE, REC_LIVE, FakeServerProcess, ServerTestCase,
                     auth_header)


class FaultsTest(ServerTestCase):
    def raw(self, method, path, token=DEMO_TOKEN):
        """Sends a request and returns (status, declared length, bytes read, error) without trusting the body."""
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=10)
        try:
            conn.request(method, path, headers={"Authorization": auth_header(token)})
            r = conn.getresponse()
            try:
                return r.status, r.headers.get("Content-Length"), r.read(), None
            except http.client.IncompleteRead as e:
                return r.status, r.headers.get("Content-Length"), e.partial, "incomplete"
        except (ConnectionResetError, http.client.RemoteDisconnected) as e:
            return None, None, b"", type(e).__name__
        finally:
            conn.close()

    def test_status_fault_for_the_next_k_requests_only(self):
        self.control("POST", "/faults", {"method": "GET", "path": "/livetv/channels", "kind": "status",
                                         "status": 503, "times": 2})
        statuses = [self.get("/LiveTv/Channels").status for _ in range(3)]
        self.assertEqual(statuses, [503, 503, 200])
        self.assertEqual(self.get("/LiveTv/Programs").status, 200)  # other endpoints untouched
        self.assertEqual(self.control("GET", "/faults"), [])

    def test_after_skips_matches_and_permanent_fault_stays_until_cleared(self):
        self.control("POST", "/faults", {"path": "/LiveTv/*", "kind": "empty", "after": 1})
        self.assertGreater(len(self.get("/LiveTv/Timers").body), 0)
        for path in ("/LiveTv/Timers", "/LiveTv/Recordings", "/LiveTv/Timers"):
            a = self.get(path)
            self.assertEqual((a.status, a.body), (200, b""), path)
        self.control("DELETE", "/faults")
        self.assertGreater(len(self.get("/LiveTv/Timers").body), 0)

    def test_body_faults(self):
        cases = [
            ({"kind": "garbage"}, lambda a: self.assertRaises(ValueError, a.json)),
            ({"kind": "body", "body": {"Items": "nope"}, "status": 200},
             lambda a: self.assertEqual(a.json(), {"Items": "nope"})),
            ({"kind": "status", "status": 500, "body": "Error processing request."},
             lambda a: self.assertEqual((a.status, a.body), (500, b"Error processing request."))),
        ]
        for fault, check in cases:
            with self.subTest(fault=fault):
                self.control("POST", "/faults", dict(fault, path="/LiveTv/Timers", times=1))
                check(self.get("/LiveTv/Timers"))

    def test_wrong_member_types_keep_the_structure(self):
        real = self.get("/LiveTv/Channels").json()
        self.control("POST", "/faults", {"path": "/LiveTv/Channels", "kind": "wrongTypes", "times": 1})
        bad = self.get("/LiveTv/Channels").json()
        self.assertEqual(bad["TotalRecordCount"], str(real["TotalRecordCount"]))
        self.assertEqual(bad["Items"][0]["Name"], 12345)
        self.assertEqual(bad["Items"][0]["IsFolder"], "false")
        self.assertEqual(bad["Items"][0]["Number"], 12345)

    def test_size_fault_is_exact_and_still_json(self):
        size = 33 * 1024 * 1024
        self.control("POST", "/faults", {"path": "/LiveTv/Channels", "kind": "size", "bytes": size, "times": 1})
        status, length, body, err = self.raw("GET", "/LiveTv/Channels")
        self.assertEqual((status, length, len(body), err), (200, str(size), size, None))
        self.assertEqual(json.loads(body)["TotalRecordCount"], 5)

    def test_truncated_body_closes_early(self):
        self.control("POST", "/faults", {"path": "/LiveTv/Channels", "kind": "truncate", "sendBytes": 100})
        status, length, body, err = self.raw("GET", "/LiveTv/Channels")
        self.assertEqual((status, len(body), err), (200, 100, "incomplete"))
        self.assertGreater(int(length), 100)

    def test_delay_and_reset(self):
        self.control("POST", "/faults", {"path": "/System/Info/Public", "kind": "delay", "delayMs": 400, "times": 1})
        t0 = time.monotonic()
        self.assertEqual(self.get("/System/Info/Public").status, 200)
        self.assertGreaterEqual(time.monotonic() - t0, 0.4)
        self.control("POST", "/faults", {"path": "/System/Info/Public", "kind": "reset", "times": 1})
        status, _, _, err = self.raw("GET", "/System/Info/Public")
        self.assertIsNone(status)
        self.assertIn(err, ("ConnectionResetError", "RemoteDisconnected"))
        self.assertEqual(self.get("/System/Info/Public").status, 200)

    def test_bad_fault_specs_are_refused(self):
        for fault in ({"kind": "explode"}, {"kind": "status"}, {"kind": "size"}, {"kind": "delay"}):
            a = self.request("POST", "/faults", body=fault, token=None, port=self.server.control_port)
            self.assertEqual(a.status, 400, fault)


class RequestLogTest(ServerTestCase):
    def test_every_request_is_recorded(self):
        self.request("POST", "/Users/AuthenticateByName?x=1&x=2&Other=y", body={"Username": "demo", "Pw": "demo"},
                     token=None, headers={"Authorization": auth_header(device_id="log-dev")})
        channels = self.get("/LiveTv/Channels?Limit=5")
        log = self.control("GET", "/requests")
        self.assertEqual([e["path"] for e in log], ["/Users/AuthenticateByName", "/LiveTv/Channels"])
        first = log[0]
        self.assertEqual(first["method"], "POST")
        self.assertEqual(first["query"], {"x": ["1", "2"], "Other": ["y"]})
        self.assertIn('DeviceId="log-dev"', first["headers"]["Authorization"])
        self.assertEqual(json.loads(first["body"]), {"Username": "demo", "Pw": "demo"})
        self.assertEqual((first["status"], log[1]["status"]), (200, 200))
        self.assertEqual(log[1]["bytes"], len(channels.body))
        self.assertEqual(self.control("GET", "/requests?since=%d" % first["seq"])[0]["path"], "/LiveTv/Channels")
        self.assertEqual(len(self.control("GET", "/requests?path=/livetv/*")), 1)
        self.control("DELETE", "/requests")
        self.assertEqual(self.control("GET", "/requests"), [])

    def test_issued_secrets(self):
        token = self.request("POST", "/Users/AuthenticateByName", body={"Username": "alice",
                             "Pw": "correct horse battery staple"}, token=None,
                             headers={"Authorization": auth_header()}).json()["AccessToken"]
        secrets = self.control("GET", "/secrets")
        for value in (token, DEMO_TOKEN, "demo", "correct horse battery staple"):
            self.assertIn(value, secrets["all"])
        self.assertIn(token, secrets["tokens"])
        self.assertIn("demo", secrets["passwords"])


class ServerSideChangesTest(ServerTestCase):
    def test_records_changed_on_the_server(self):
        self.control("POST", "/userdata", {"user": "demo", "item": REC_DONE, "played": True})
        rec = next(r for r in self.get("/LiveTv/Recordings").json()["Items"] if r["Id"] == REC_DONE)
        self.assertTrue(rec["UserData"]["Played"])
        ch = self.control("POST", "/channels", {"name": "Late Addition", "number": "150"})
        self.assertEqual(self.get("/LiveTv/Channels").json()["TotalRecordCount"], 6)
        self.control("PATCH", f"/channels/{ch['id']}", {"name": "Renamed"})
        names = [c["Name"] for c in self.get("/LiveTv/Channels").json()["Items"]]
        self.assertIn("Renamed", names)
        self.control("DELETE", f"/channels/{CH_ONE}")
        self.assertNotIn(CH_ONE, [c["Id"] for c in self.get("/LiveTv/Channels").json()["Items"]])
        self.control("PATCH", f"/recordings/{REC_LIVE}", {"inProgress": False})
        finished = next(r for r in self.get("/LiveTv/Recordings").json()["Items"] if r["Id"] == REC_LIVE)
        self.assertNotIn("Status", finished)
        self.assertIn("RunTimeTicks", finished)

    def test_a_recording_in_progress_is_written_by_its_programmes_timer(self):
        scheduled = self.control("POST", "/timers", {"programme": {"channel": "103", "at": "now+2h"}})
        rec = self.control("POST", "/recordings", {"programme": {"channel": "103", "at": "now+2h"},
                                                   "inProgress": True})
        timers = [t for t in self.get("/LiveTv/Timers").json()["Items"] if t.get("ProgramId") == scheduled["programId"]]
        self.assertEqual([(t["Id"], t["Status"]) for t in timers], [(scheduled["id"], "InProgress")])
        self.assertEqual(rec["timerId"], scheduled["id"])

    def test_token_revocation_and_startup_answer(self):
        self.control("POST", "/tokens/revoke", {"token": DEMO_TOKEN})
        self.assertEqual(self.get("/LiveTv/Channels").status, 401)
        self.control("POST", "/tokens", {"user": "demo", "token": "b" * 32})
        self.assertEqual(self.get("/LiveTv/Channels", token="b" * 32).status, 200)
        self.control("POST", "/tokens/revoke", {"user": "demo"})
        self.assertEqual(self.get("/LiveTv/Channels", token="b" * 32).status, 401)
        self.control("PATCH", "/server", {"starting": True})
        self.assertEqual(self.get("/System/Info/Public").status, 503)
        self.assertEqual(self.get("/System/Ping").status, 200)

    def test_dvr_clock_starts_and_finishes_recordings(self):
        upcoming = self.control("POST", "/timers", {"channel": "102", "start": "now+1m", "minutes": 2,
                                                    "name": "Short Film", "postPaddingSeconds": 0,
                                                    "prePaddingSeconds": 0})
        self.control("PATCH", "/server", {"clockOffsetSeconds": 90})
        live = [r for r in self.get("/LiveTv/Recordings").json()["Items"] if r.get("TimerId") == upcoming["id"]]
        self.assertEqual([r["Status"] for r in live], ["InProgress"])
        self.control("PATCH", "/server", {"clockOffsetSeconds": 300})
        done = next(r for r in self.get("/LiveTv/Recordings").json()["Items"] if r["Id"] == live[0]["Id"])
        self.assertEqual((done["Type"], done["RunTimeTicks"]), ("Video", 2 * 60 * 10_000_000))
        self.assertNotIn(upcoming["id"], [t["Id"] for t in self.get("/LiveTv/Timers").json()["Items"]])

    def test_post_stands_for_patch_and_delete(self):
        self.control("POST", "/server", {"version": "10.9"})
        self.assertEqual(self.get("/System/Info/Public", token=None).json()["Version"], "10.9.11")
        self.control("POST", "/channels/Northwind%20Two", {"name": "Two Renamed"})
        self.control("POST", "/channels/101/delete")
        names = [c["Name"] for c in self.get("/LiveTv/Channels").json()["Items"]]
        self.assertIn("Two Renamed", names)
        self.assertNotIn("Northwind One HD", names)

    def test_scenario_errors_are_reported(self):
        for bad in ({"channels": [{"number": "1"}]}, {"server": {"version": "9.0"}},
                    {"channels": [{"name": "A"}], "programmes": [{"title": "x", "channel": "A", "start": "soon"}]}):
            a = self.request("POST", "/scenario", body=bad, token=None, port=self.server.control_port)
            self.assertEqual(a.status, 400, bad)
            self.assertIn("error", a.json())


class GeneratorTest(unittest.TestCase):
    def test_ten_thousand_channels_with_real_shapes(self):
        server = FakeServerProcess("--generate-channels", "10000", "--generate-programmes-per-channel", "6",
                                   "--scenario", DEMO)
        try:
            t0 = time.monotonic()
            page = server.get("/LiveTv/Channels?SortBy=SortName&Limit=10000&StartIndex=0", timeout=60).json()
            self.assertLess(time.monotonic() - t0, 15)
            self.assertEqual(page["TotalRecordCount"], 10005)
            self.assertEqual(len(page["Items"]), 10000)
            generated = next(c for c in page["Items"] if c["Name"] == "Channel 1000")
            self.assertEqual(generated["ChannelId"], None)
            self.assertIn("CurrentProgram", generated)
            guide = server.get(f"/LiveTv/Programs?ChannelIds={generated['Id']}&Limit=500").json()
            self.assertEqual(guide["TotalRecordCount"], 6)
            self.assertEqual(guide["Items"][1]["StartDate"], guide["Items"][0]["EndDate"])
        finally:
            server.stop()


if __name__ == "__main__":
    unittest.main()
