# SPDX-License-Identifier: GPL-2.0-or-later
"""The fake server's Jellyfin API, checked against the published schemas, the reference fixtures
and the server behaviour the add-on relies on."""

import datetime
import json
import os
import time
import unittest
import urllib.parse
import uuid

from support import (CH_NEWS, CH_ONE, CH_PLUS1, CH_RADIO, CH_TWO, DEMO_TOKEN, DEMO_USER, REC_DONE, REC_LIVE,
                     Schema, ServerTestCase, auth_header, check_date, member_order_errors, reference_dir)

REF = reference_dir()
PROFILE_REQUEST = {
    "UserId": DEMO_USER, "AutoOpenLiveStream": True,
    "DeviceProfile": {"Name": "test", "MaxStreamingBitrate": 120000000,
                      "DirectPlayProfiles": [{"Container": "ts,mkv", "VideoCodec": "h264,hevc",
                                              "AudioCodec": "aac,ac3,mp2", "Type": "Video"}],
                      "TranscodingProfiles": [{"Container": "ts", "Type": "Video", "VideoCodec": "h264",
                                               "AudioCodec": "aac,ac3", "Protocol": "hls", "Context": "Streaming",
                                               "MaxAudioChannels": "6", "MinSegments": 1,
                                               "BreakOnNonKeyFrames": True}]}}
NO_DIRECT_PLAY = dict(PROFILE_REQUEST, DeviceProfile=dict(PROFILE_REQUEST["DeviceProfile"], DirectPlayProfiles=[
    {"Container": "mp4", "VideoCodec": "h264", "AudioCodec": "aac", "Type": "Video"}]))


def _shift(date, minutes):
    """A server date text moved by whole minutes, written as the server writes it."""
    moved = datetime.datetime.strptime(date[:19], "%Y-%m-%dT%H:%M:%S") + datetime.timedelta(minutes=minutes)
    return moved.strftime("%Y-%m-%dT%H:%M:%S") + date[19:]


def fixture(name):
    with open(os.path.join(REF, "examples", name)) as f:
        return json.load(f)


class ShapesTest(ServerTestCase):
    """Every answer validates against the OpenAPI schema of its version and keeps the member order
    of the reference fixtures."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.schemas = {v: Schema(os.path.join(REF, "openapi", f"jellyfin-{v}-subset.json"))
                       for v in ("10.9.11", "10.10.7", "10.11.11")}

    def cases(self):
        programme = self.ok_json("GET", f"/LiveTv/Programs?ChannelIds={CH_TWO}&MinEndDate=2000-01-01T00:00:00Z"
                                        f"&Limit=1")["Items"][0]["Id"]
        return [
            ("GET", "/System/Info/Public", None, "PublicSystemInfo", "system-info-public.json"),
            ("GET", "/System/Info/Storage", None, "SystemStorageDto", "system-info-storage.json"),
            ("GET", f"/Users/{DEMO_USER}", None, "UserDto", "users-userid.json"),
            ("GET", "/LiveTv/Channels?EnableImages=true&SortBy=SortName&Limit=10000", None,
             "BaseItemDtoQueryResult", "livetv-channels.json"),
            ("GET", f"/LiveTv/Programs?ChannelIds={CH_ONE}&Fields=Overview,ChannelInfo&EnableImages=true"
                    "&SortBy=StartDate&Limit=500", None, "BaseItemDtoQueryResult", "livetv-programs.json"),
            ("GET", "/LiveTv/Programs?Fields=Overview,ChannelInfo,ChannelImage,Genres,DateCreated,ProviderIds,People",
             None, "BaseItemDtoQueryResult", None),
            ("GET", "/LiveTv/Timers", None, "TimerInfoDtoQueryResult", "livetv-timers.json"),
            ("GET", "/LiveTv/SeriesTimers", None, "SeriesTimerInfoDtoQueryResult", "livetv-seriestimers.json"),
            ("GET", f"/LiveTv/Timers/Defaults?programId={programme}", None, "SeriesTimerInfoDto",
             "livetv-timers-defaults.json"),
            ("GET", "/LiveTv/Timers/Defaults", None, "SeriesTimerInfoDto", "livetv-timers-defaults-noprogram.json"),
            ("GET", f"/LiveTv/Recordings?UserId={DEMO_USER}&EnableImages=true&Fields=Overview,ChannelInfo,ProgramId,"
                    "DateCreated", None, "BaseItemDtoQueryResult", "livetv-recordings.json"),
            ("POST", f"/Items/{CH_ONE}/PlaybackInfo", PROFILE_REQUEST, "PlaybackInfoResponse",
             "items-playbackinfo-livetv.json"),
            ("POST", f"/Items/{CH_ONE}/PlaybackInfo", NO_DIRECT_PLAY, "PlaybackInfoResponse",
             "items-playbackinfo-livetv-transcode.json"),
            ("POST", f"/Items/{REC_DONE}/PlaybackInfo", PROFILE_REQUEST, "PlaybackInfoResponse",
             "items-playbackinfo-recording.json"),
            ("POST", f"/UserPlayedItems/{REC_DONE}", None, "UserItemDataDto", "userplayeditems-post.json"),
            ("POST", f"/UserItems/{REC_DONE}/UserData", {"PlaybackPositionTicks": 18000000000}, "UserItemDataDto",
             "useritems-userdata.json"),
            ("DELETE", f"/UserPlayedItems/{REC_DONE}", None, "UserItemDataDto", "userplayeditems-delete.json"),
            ("GET", f"/MediaSegments/{REC_DONE}?includeSegmentTypes=Commercial", None, "MediaSegmentDtoQueryResult",
             "mediasegments.json"),
            ("POST", "/Users/AuthenticateByName", {"Username": "demo", "Pw": "demo"}, "AuthenticationResult",
             "users-authenticatebyname.json"),
            ("POST", "/QuickConnect/Initiate", None, "QuickConnectResult", "quickconnect-initiate.json"),
        ]

    def test_answers_match_schema_and_fixture_order(self):
        for method, path, body, schema_name, fixture_name in self.cases():
            with self.subTest(path=path):
                value = self.ok_json(method, path, body)
                self.assertEqual(self.schemas["10.11.11"].errors(value, schema_name), [])
                if fixture_name:
                    self.assertEqual(member_order_errors(value, fixture(fixture_name)), [])

    def test_older_versions_validate_against_their_schemas(self):
        for short, full in (("10.9", "10.9.11"), ("10.10", "10.10.7")):
            self.control("PATCH", "/server", {"version": short})
            for method, path, body, schema_name, _ in self.cases():
                if "Storage" in path or ("MediaSegments" in path and short == "10.9"):
                    continue
                if schema_name == "MediaSegmentDtoQueryResult" and schema_name not in self.schemas[full].schemas:
                    continue
                with self.subTest(version=short, path=path):
                    self.assertEqual(self.schemas[full].errors(self.ok_json(method, path, body), schema_name), [])


class FormatsTest(ServerTestCase):
    def test_date_writer_rules(self):
        for text, ok in (("2024-03-01T18:30:00.0000000Z", True), ("2024-03-01T18:30:00Z", False),
                         ("2025-03-01T17:57:12.8836524Z", True), ("2025-03-01T17:57:12.88Z", True),
                         ("2025-03-01T17:57:12.8800000Z", False), ("2025-03-01T17:57:12.0001234Z", True)):
            self.assertEqual(check_date(text) is None, ok, text)

    def test_channels_and_recordings_write_channel_id_null_but_omit_other_nulls(self):
        raw = self.get("/LiveTv/Channels").body.decode()
        self.assertIn('"ChannelId":null', raw)
        self.assertEqual(raw.count(":null"), raw.count('"ChannelId":null'))
        recs = self.ok_json("GET", "/LiveTv/Recordings")["Items"]
        done = next(r for r in recs if r["Id"] == REC_DONE)
        self.assertIsNone(done["ChannelId"])
        for member in ("ChannelName", "StartDate", "Status", "TimerId", "EndDate"):
            self.assertNotIn(member, done)
        self.assertEqual((done["Type"], done["SeriesName"], done["IndexNumber"]), ("Episode", "Harbour Lights", 2))

    def test_programme_guide_times_are_whole_with_seven_digits_and_ticks_match(self):
        items = self.ok_json("GET", f"/LiveTv/Programs?channelIds={CH_ONE}")["Items"]
        for p in items:
            self.assertRegex(p["StartDate"], r"\.0000000Z$")
        p = items[0]
        self.assertEqual(p["RunTimeTicks"] % 10_000_000, 0)
        self.assertIn(p["RunTimeTicks"], (30 * 60 * 10_000_000, 60 * 60 * 10_000_000))

    def test_204_answers_have_no_body(self):
        a = self.request("POST", "/Sessions/Logout", body=b"{}")
        self.assertEqual((a.status, a.body, a.headers.get("Content-Length")), (204, b"", None))


class AuthTest(ServerTestCase):
    def test_missing_or_wrong_token_is_401_with_empty_body(self):
        for headers in ({}, {"Authorization": auth_header("0" * 32)}, {"Authorization": "Bearer " + DEMO_TOKEN}):
            a = self.request("GET", "/LiveTv/Channels", token=None, headers=headers)
            self.assertEqual((a.status, a.body), (401, b""), headers)
        self.assertEqual(self.get("/System/Ping", token=None).body, b'"Jellyfin Server"')

    def test_token_sources_per_version(self):
        # (version, legacy switch, how the token is sent, expected status)
        cases = [
            ("10.11", True, {"query": "ApiKey"}, 200), ("10.11", True, {"query": "apikey"}, 200),
            ("10.11", True, {"query": "api_key"}, 200), ("10.11", False, {"query": "api_key"}, 401),
            ("10.11", True, {"header": "X-Emby-Token"}, 200), ("10.11", False, {"header": "X-Emby-Token"}, 401),
            ("10.11", False, {"header": "X-MediaBrowser-Token"}, 401),
            ("10.10", False, {"header": "X-MediaBrowser-Token"}, 200),
            ("10.11", True, {"scheme": "Emby"}, 200), ("10.11", False, {"scheme": "Emby"}, 401),
            ("10.11", True, {"scheme": "mediabrowser"}, 200), ("10.9", False, {"scheme": "Emby"}, 200),
        ]
        for version, legacy, how, status in cases:
            with self.subTest(version=version, legacy=legacy, how=how):
                self.control("PATCH", "/server", {"version": version, "legacyAuthorization": legacy})
                path, headers = "/LiveTv/Channels", {}
                if "query" in how:
                    path += f"?{how['query']}={DEMO_TOKEN}"
                if "header" in how:
                    headers[how["header"]] = DEMO_TOKEN
                if "scheme" in how:
                    headers["Authorization"] = auth_header(DEMO_TOKEN, scheme=how["scheme"])
                self.assertEqual(self.request("GET", path, token=None, headers=headers).status, status)

    def test_which_authorization_header_wins_depends_on_version(self):
        headers = {"Authorization": auth_header(DEMO_TOKEN), "X-Emby-Authorization": auth_header("f" * 32)}
        for version, status in (("10.11", 200), ("10.10", 401), ("10.9", 401)):
            self.control("PATCH", "/server", {"version": version})
            answer = self.request("GET", "/LiveTv/Channels", token=None, headers=headers)
            self.assertEqual(answer.status, status, version)

    def test_sign_in_needs_the_four_client_fields(self):
        body = {"Username": "demo", "Pw": "demo"}
        full = dict(client="Nivra%20PVR", device="Kodi", device_id="dev-1", version="1.0")
        for missing in ("client", "device", "device_id", "version"):
            header = auth_header(**dict(full, **{missing: None}))
            for path in ("/Users/AuthenticateByName", "/QuickConnect/Initiate"):
                a = self.request("POST", path, body=body, token=None, headers={"Authorization": header})
                self.assertEqual((a.status, a.body), (400, b"Error processing request."), (missing, path))
        # keys are case-sensitive: "client=" is not "Client="
        lower = 'MediaBrowser client="x", Device="d", DeviceId="i", Version="1"'
        self.assertEqual(self.request("POST", "/Users/AuthenticateByName", body=body, token=None,
                                      headers={"Authorization": lower}).status, 400)
        ok = self.request("POST", "/Users/AuthenticateByName", body=body, token=None,
                          headers={"Authorization": auth_header(**full)})
        self.assertEqual(ok.status, 200)
        session = ok.json()["SessionInfo"]
        self.assertEqual((session["Client"], session["DeviceId"]), ("Nivra PVR", "dev-1"))  # URL-decoded

    def test_wrong_password_is_401_text(self):
        a = self.request("POST", "/Users/AuthenticateByName", body={"Username": "demo", "Pw": "nope"}, token=None,
                         headers={"Authorization": auth_header()})
        self.assertEqual((a.status, a.content_type, a.body), (401, "text/plain", b"Error processing request."))

    def test_sign_in_again_from_same_device_revokes_the_old_token_and_logout_revokes(self):
        def sign_in(device_id):
            return self.request("POST", "/Users/AuthenticateByName", body={"Username": "demo", "Pw": "demo"},
                                token=None, headers={"Authorization": auth_header(device_id=device_id)}).json()
        first = sign_in("dev-a")["AccessToken"]
        self.assertRegex(first, r"^[0-9a-f]{32}$")
        other = sign_in("dev-b")["AccessToken"]
        second = sign_in("dev-a")["AccessToken"]
        self.assertNotEqual(first, second)
        self.assertEqual(self.get("/LiveTv/Channels", token=first).status, 401)
        self.assertEqual(self.get("/LiveTv/Channels", token=other).status, 200)
        self.assertEqual(self.request("POST", "/Sessions/Logout", body=b"{}", token=second).status, 204)
        self.assertEqual(self.get("/LiveTv/Channels", token=second).status, 401)
        self.assertEqual(self.get("/LiveTv/Channels", token=other).status, 200)

    def test_policies(self):
        alice = self.ok_json("POST", "/Users/AuthenticateByName",
                             {"Username": "alice", "Pw": "correct horse battery staple"},
                             token=None, headers={"Authorization": auth_header(device_id="alice-dev")})["AccessToken"]
        self.assertEqual(self.get("/LiveTv/Channels", token=alice).status, 200)
        # not an administrator: Jellyfin.Api/Controllers/SystemController.cs, GetSystemStorage (RequiresElevation)
        self.assertEqual(self.get("/System/Info/Storage", token=alice).status, 403)
        self.assertEqual(self.request("DELETE", f"/LiveTv/Recordings/{REC_DONE}", token=alice).status, 403)
        a = self.request("DELETE", f"/Items/{REC_DONE}", token=alice)
        self.assertEqual((a.status, a.body), (401, b'"Unauthorized access"'))
        self.assertEqual(self.get(f"/LiveTv/Channels?userId={DEMO_USER}", token=alice).status, 403)


class QuickConnectTest(ServerTestCase):
    def test_pending_approved_exchange(self):
        self.assertIs(self.ok_json("GET", "/QuickConnect/Enabled", token=None), True)
        init = self.ok_json("POST", "/QuickConnect/Initiate", token=None,
                            headers={"Authorization": auth_header(device_id="qc-dev")})
        self.assertRegex(init["Secret"], r"^[0-9A-F]{64}$")
        self.assertRegex(init["Code"], r"^[1-9]\d{5}$")
        self.assertEqual((init["Authenticated"], init["DeviceId"], init["AppName"]), (False, "qc-dev", "Nivra PVR"))
        secret = init["Secret"]
        pending = self.ok_json("GET", f"/QuickConnect/Connect?secret={secret}", token=None)
        self.assertEqual((pending["Authenticated"], pending["DateAdded"]), (False, init["DateAdded"]))
        early = self.request("POST", "/Users/AuthenticateWithQuickConnect", body={"Secret": secret}, token=None)
        self.assertEqual((early.status, early.body), (404, b"Error processing request."))

        self.control("POST", "/quickconnect/approve", {"code": init["Code"], "user": "demo"})
        approved = self.ok_json("GET", f"/QuickConnect/Connect?secret={secret}", token=None)
        self.assertTrue(approved["Authenticated"])
        self.assertGreater(approved["DateAdded"], init["DateAdded"])
        results = [self.ok_json("POST", "/Users/AuthenticateWithQuickConnect", {"Secret": secret}, token=None)
                   for _ in range(2)]
        self.assertEqual(results[0]["AccessToken"], results[1]["AccessToken"])
        self.assertEqual(results[0]["SessionInfo"]["DeviceId"], "qc-dev")
        self.assertEqual(self.get("/LiveTv/Channels", token=results[0]["AccessToken"]).status, 200)
        self.assertIn(secret, self.control("GET", "/secrets")["all"])

    def test_unknown_expired_and_disabled(self):
        a = self.get("/QuickConnect/Connect?secret=ABC", token=None)
        self.assertEqual((a.status, a.body), (404, b'"Unknown secret"'))
        self.assertEqual(self.request("POST", "/Users/AuthenticateWithQuickConnect", body={}, token=None).status, 400)
        init = self.ok_json("POST", "/QuickConnect/Initiate", token=None, headers={"Authorization": auth_header()})
        self.control("POST", "/quickconnect/expire", {"code": init["Code"]})
        self.assertEqual(self.get(f"/QuickConnect/Connect?secret={init['Secret']}", token=None).status, 404)
        self.control("PATCH", "/server", {"quickConnectEnabled": False})
        self.assertIs(self.ok_json("GET", "/QuickConnect/Enabled", token=None), False)
        a = self.request("POST", "/QuickConnect/Initiate", token=None, headers={"Authorization": auth_header()})
        self.assertEqual((a.status, a.body), (401, b'"Quick connect is disabled"'))


class ChannelsAndGuideTest(ServerTestCase):
    def test_channel_order_paging_and_options(self):
        all_items = self.ok_json("GET", "/LiveTv/Channels?SortBy=SortName")
        self.assertEqual([c["ChannelNumber"] for c in all_items["Items"]], ["101", "101.1", "102", "103", "704"])
        self.assertEqual(all_items["Items"][-1]["ChannelType"], "Radio")
        self.assertEqual(all_items["Items"][-1]["MediaType"], "Audio")
        page = self.ok_json("GET", "/livetv/channels?startIndex=1&LIMIT=2")
        self.assertEqual((page["TotalRecordCount"], page["StartIndex"], [c["Id"] for c in page["Items"]]),
                         (5, 1, [CH_PLUS1, CH_TWO]))
        bare = self.ok_json("GET", "/LiveTv/Channels?enableImages=false&addCurrentProgram=false&enableUserData=false")
        for c in bare["Items"]:
            self.assertNotIn("ImageTags", c)
            self.assertNotIn("CurrentProgram", c)
            self.assertNotIn("UserData", c)
            self.assertEqual(c["ImageBlurHashes"], {})
        radio = self.ok_json("GET", "/LiveTv/Channels?type=Radio")["Items"]
        self.assertEqual([c["Id"] for c in radio], [CH_RADIO])
        self.assertIn("CurrentProgram", self.ok_json("GET", "/LiveTv/Channels")["Items"][0])

    def test_programme_date_filters(self):
        now_item = self.ok_json("GET", "/LiveTv/Channels?Limit=1")["Items"][0]["CurrentProgram"]
        start = urllib.parse.quote(now_item["StartDate"])
        after = self.ok_json("GET", f"/LiveTv/Programs?ChannelIds={CH_ONE}&MinStartDate={start}")["Items"]
        self.assertEqual(after[0]["Id"], now_item["Id"])  # inclusive
        self.assertEqual([p["StartDate"] for p in after], sorted(p["StartDate"] for p in after))
        t = urllib.parse.quote(now_item["StartDate"].replace(":00.0000000Z", ":01Z"))
        excluded = self.ok_json("GET", f"/LiveTv/Programs?ChannelIds={CH_ONE}&MinStartDate={t}")["Items"]
        self.assertNotIn(now_item["Id"], [p["Id"] for p in excluded])
        included = self.ok_json("GET", f"/LiveTv/Programs?ChannelIds={CH_ONE}&MinEndDate={t}&MaxStartDate={t}")["Items"]
        self.assertEqual([p["Id"] for p in included], [now_item["Id"]])
        both = self.ok_json("GET", f"/LiveTv/Programs?channelIds={CH_ONE},{CH_TWO}&channelIds=notaguid&"
                                   f"channelIds={CH_NEWS}&Limit=1000")["Items"]
        self.assertEqual({p["ChannelId"] for p in both}, {CH_ONE, CH_TWO, CH_NEWS})
        self.assertEqual(self.get("/LiveTv/Programs?MinStartDate=yesterday").status, 400)

    def test_programme_fields_and_flags(self):
        plain = self.ok_json("GET", f"/LiveTv/Programs?ChannelIds={CH_ONE}&Fields=NoSuchField,ShortOverview")["Items"]
        self.assertTrue(all("Genres" not in p and "Overview" not in p and "ChannelName" not in p for p in plain))
        self.assertTrue(all(p["MediaType"] == "Unknown" for p in plain))
        full = self.ok_json("GET",
                            f"/LiveTv/Programs?ChannelIds={CH_ONE}&Fields=Genres&fields=overview,ChannelInfo")["Items"]
        self.assertTrue(all(p["Genres"] and p["Overview"] and p["ChannelName"] == "Northwind One HD" for p in full))
        lights = next(p for p in full if p["Name"] == "Harbour Lights")
        kitchen = next(p for p in full if p["Name"] == "Coastal Kitchen")
        shores = next(p for p in full if p["Name"] == "Wild Shores")
        self.assertEqual((lights["IsSeries"], "IsRepeat" in lights, "IsPremiere" in lights), (True, False, False))
        self.assertTrue(kitchen["IsRepeat"])
        self.assertTrue(shores["IsPremiere"])
        for p in full:
            for k, v in p.items():
                if k.startswith("Is") and k != "IsFolder":
                    self.assertIs(v, True, (p["Name"], k))
        paged = self.ok_json("GET", f"/LiveTv/Programs?ChannelIds={CH_ONE}&StartIndex=2&Limit=3")
        self.assertEqual((paged["StartIndex"], len(paged["Items"]), paged["TotalRecordCount"]), (2, 3, len(plain)))
        desc = self.ok_json("GET",
                            f"/LiveTv/Programs?ChannelIds={CH_ONE}&SortBy=StartDate&SortOrder=Descending")["Items"]
        self.assertEqual([p["Id"] for p in desc], [p["Id"] for p in reversed(plain)])


class TimersTest(ServerTestCase):
    def future_programme(self, channel=CH_TWO):
        items = self.ok_json("GET", f"/LiveTv/Programs?ChannelIds={channel}&HasAired=false&Limit=20")["Items"]
        return next(p for p in items if "TimerId" not in p and p["StartDate"] > items[0]["StartDate"])

    def test_create_list_and_delete_a_timer(self):
        p = self.future_programme()
        defaults = self.ok_json("GET", f"/LiveTv/Timers/Defaults?programId={p['Id']}")
        self.assertEqual((defaults["ProgramId"], defaults["ChannelId"], defaults["ServiceName"]),
                         (p["Id"], CH_TWO, "Emby"))
        no_service = {k: v for k, v in defaults.items() if k != "ServiceName"}
        a = self.request("POST", "/LiveTv/Timers", body=no_service)
        self.assertEqual((a.status, a.body), (500, b"Error processing request."))
        a = self.request("POST", "/LiveTv/Timers", body=defaults)
        self.assertEqual((a.status, a.body), (204, b""))
        dup = self.request("POST", "/LiveTv/Timers", body=defaults)
        self.assertEqual((dup.status, dup.body), (400, b"Error processing request."))
        timer = next(t for t in self.ok_json("GET", "/LiveTv/Timers")["Items"] if t.get("ProgramId") == p["Id"])
        self.assertEqual((timer["Status"], timer["PrePaddingSeconds"], timer["ProgramInfo"]["TimerId"]),
                         ("New", 60, timer["Id"]))
        listed = self.ok_json("GET", f"/LiveTv/Programs?ChannelIds={CH_TWO}&HasAired=false")["Items"]
        self.assertEqual(next(x for x in listed if x["Id"] == p["Id"])["TimerId"], timer["Id"])
        self.assertEqual(self.request("DELETE", f"/LiveTv/Timers/{timer['Id']}").status, 204)
        self.assertNotIn(timer["Id"], [t["Id"] for t in self.ok_json("GET", "/LiveTv/Timers")["Items"]])
        gone = self.request("DELETE", f"/LiveTv/Timers/{timer['Id']}")
        self.assertEqual((gone.status, gone.body), (404, b"Error processing request."))

    def test_defaults_without_and_with_unknown_programme(self):
        d = self.ok_json("GET", "/LiveTv/Timers/Defaults")
        self.assertEqual((d["ChannelId"], d["StartDate"], d["DayPattern"]),
                         ("0" * 32, "0001-01-01T00:00:00.0000000Z", "Daily"))
        self.assertNotIn("Name", d)
        self.assertEqual(self.get(f"/LiveTv/Timers/Defaults?programId={'1' * 32}").status, 500)

    def test_series_timer_schedules_and_cancels_its_episodes(self):
        p = next(x for x in self.ok_json("GET", f"/LiveTv/Programs?ChannelIds={CH_TWO}&HasAired=false")["Items"]
                 if x["Name"] == "Pier Pressure")
        defaults = self.ok_json("GET", f"/LiveTv/Timers/Defaults?programId={p['Id']}")
        unbound = dict(defaults, ProgramId=None, ExternalProgramId=None)
        self.assertEqual(self.request("POST", "/LiveTv/SeriesTimers", body=unbound).status, 500)
        self.assertEqual(self.request("POST", "/LiveTv/SeriesTimers", body=dict(defaults, Days=None)).status, 500)
        self.assertEqual(self.request("POST", "/LiveTv/SeriesTimers", body=defaults).status, 204)
        st = next(s for s in self.ok_json("GET", "/LiveTv/SeriesTimers")["Items"] if s["Name"] == "Pier Pressure")
        mine = self.ok_json("GET", f"/LiveTv/Timers?seriesTimerId={st['Id']}")["Items"]
        self.assertGreaterEqual(len(mine), 2)
        self.assertTrue(all(t["Name"] == "Pier Pressure" and t["ExternalSeriesTimerId"] for t in mine))
        self.assertEqual(self.request("DELETE", f"/LiveTv/SeriesTimers/{st['Id']}").status, 204)
        self.assertEqual(self.ok_json("GET", f"/LiveTv/Timers?seriesTimerId={st['Id']}")["Items"], [])
        self.assertEqual(self.request("DELETE", f"/LiveTv/SeriesTimers/{st['Id']}").status, 404)

    def test_a_manual_timer_takes_the_programme_starting_within_three_minutes(self):
        # DefaultLiveTvService.CreateTimer and GetProgramInfoFromCache(channelId, startDateUtc):
        # MinStartDate/MaxStartDate three minutes around the timer's start; CopyProgramInfoToTimerInfo
        # takes the programme's name, start and end but sets no ProgramId.
        p = self.future_programme()
        defaults = self.ok_json("GET", "/LiveTv/Timers/Defaults")

        def manual(offset_minutes, name):
            body = dict(defaults, ChannelId=CH_TWO, Name=name, StartDate=_shift(p["StartDate"], offset_minutes),
                        EndDate=_shift(p["StartDate"], 180))
            before = {t["Id"] for t in self.ok_json("GET", "/LiveTv/Timers")["Items"]}
            self.assertEqual(self.request("POST", "/LiveTv/Timers", body=body).status, 204)
            return next(t for t in self.ok_json("GET", "/LiveTv/Timers")["Items"] if t["Id"] not in before)

        snapped = manual(2, "Three hours")
        self.assertEqual((snapped["Name"], snapped["StartDate"], snapped["EndDate"]),
                         (p["Name"], p["StartDate"], p["EndDate"]))
        self.assertNotIn("ProgramId", snapped)
        self.assertNotIn("ProgramInfo", snapped)
        kept = manual(-4 - 30, "Before it")
        self.assertEqual((kept["Name"], kept["StartDate"], kept["EndDate"]),
                         ("Before it", _shift(p["StartDate"], -34), _shift(p["StartDate"], 180)))

    def test_a_timer_update_changes_only_the_paddings_of_the_timer_its_external_id_names(self):
        # LiveTvController.UpdateTimer reads the body, not the path; LiveTvDtoService.GetTimerInfo
        # looks a body without ExternalId up among the series rules; DefaultLiveTvService.UpdateTimerAsync
        # copies the four padding members only.
        p = self.future_programme()
        self.request("POST", "/LiveTv/Timers", body=self.ok_json("GET", f"/LiveTv/Timers/Defaults?programId={p['Id']}"))
        timer = next(t for t in self.ok_json("GET", "/LiveTv/Timers")["Items"] if t.get("ProgramId") == p["Id"])
        edit = dict(timer, Name="Renamed", StartDate=_shift(timer["StartDate"], 60), PrePaddingSeconds=600,
                    IsPrePaddingRequired=True)
        del edit["PostPaddingSeconds"]
        self.assertEqual(self.request("POST", f"/LiveTv/Timers/{'0' * 32}", body=edit).status, 204)
        after = self.ok_json("GET", f"/LiveTv/Timers/{timer['Id']}")
        self.assertEqual((after["Name"], after["StartDate"], after["PrePaddingSeconds"], after["PostPaddingSeconds"],
                          after["IsPrePaddingRequired"]), (timer["Name"], timer["StartDate"], 600, 0, True))
        no_external = {k: v for k, v in edit.items() if k != "ExternalId"}
        self.assertEqual(self.request("POST", f"/LiveTv/Timers/{timer['Id']}", body=no_external).status, 500)
        unknown = dict(edit, ExternalId="1" * 32)
        self.assertEqual(self.request("POST", f"/LiveTv/Timers/{timer['Id']}", body=unknown).status, 404)

    def test_a_posted_series_rule_stores_its_settings_and_ignores_its_days(self):
        # LiveTvDtoService.GetSeriesTimerInfo and GetSeriesTimerInfoDto (members the body leaves out
        # are the DTO's false and 0); DefaultLiveTvService.GetTimersForSeries and
        # ShouldCancelTimerForSeriesTimer never look at Days; SeriesTimerInfo's constructor and
        # GetNewTimerDefaultsAsync give SkipEpisodesInLibrary true in the defaults.
        p = next(x for x in self.ok_json("GET", f"/LiveTv/Programs?ChannelIds={CH_TWO}&HasAired=false")["Items"]
                 if x["Name"] == "Pier Pressure")
        defaults = self.ok_json("GET", f"/LiveTv/Timers/Defaults?programId={p['Id']}")
        self.assertTrue(defaults["SkipEpisodesInLibrary"])
        posted = {k: v for k, v in defaults.items() if k not in ("SkipEpisodesInLibrary", "RecordAnyTime")}
        aired_on = datetime.date.fromisoformat(p["StartDate"][:10]).isoweekday()
        posted.update(RecordAnyChannel=True, KeepUpTo=3, KeepUntil="UntilWatched", PrePaddingSeconds=120,
                      Days=["Tuesday" if aired_on == 1 else "Monday"])  # a day it does not air
        self.assertEqual(self.request("POST", "/LiveTv/SeriesTimers", body=posted).status, 204)
        rule = next(s for s in self.ok_json("GET", "/LiveTv/SeriesTimers")["Items"] if s["Name"] == "Pier Pressure")
        self.assertEqual((rule["ChannelId"], rule["RecordAnyChannel"], rule["RecordAnyTime"],
                          rule["SkipEpisodesInLibrary"], rule["KeepUpTo"], rule["KeepUntil"], rule["PrePaddingSeconds"],
                          rule["PostPaddingSeconds"], rule["Priority"], rule["Days"]),
                         (CH_TWO, True, False, False, 3, "UntilWatched", 120, defaults["PostPaddingSeconds"], 0,
                          posted["Days"]))
        mine = self.ok_json("GET", f"/LiveTv/Timers?seriesTimerId={rule['Id']}")["Items"]
        self.assertIn(p["Id"], [t["ProgramId"] for t in mine])

    def test_a_series_rule_update_changes_every_setting_and_its_timers_follow(self):
        # LiveTvController.UpdateSeriesTimer; DefaultLiveTvService.UpdateSeriesTimerAsync and
        # UpdateTimersForSeriesTimer (timers that no longer match are cancelled, and take the rule's paddings).
        p = next(x for x in self.ok_json("GET", f"/LiveTv/Programs?ChannelIds={CH_TWO}&HasAired=false")["Items"]
                 if x["Name"] == "Pier Pressure")
        defaults = self.ok_json("GET", f"/LiveTv/Timers/Defaults?programId={p['Id']}")
        self.request("POST", "/LiveTv/SeriesTimers", body=defaults)
        rule = next(s for s in self.ok_json("GET", "/LiveTv/SeriesTimers")["Items"] if s["Name"] == "Pier Pressure")
        far = _shift(p["StartDate"], 17)  # at least ten minutes from every half-hour slot
        edit = dict(rule, RecordAnyTime=False, StartDate=far, PostPaddingSeconds=900, KeepUpTo=2)
        self.assertEqual(self.request("POST", f"/LiveTv/SeriesTimers/{'0' * 32}", body=edit).status, 204)
        after = self.ok_json("GET", f"/LiveTv/SeriesTimers/{rule['Id']}")
        self.assertEqual((after["RecordAnyTime"], after["StartDate"], after["PostPaddingSeconds"], after["KeepUpTo"]),
                         (False, far, 900, 2))
        mine = self.ok_json("GET", f"/LiveTv/Timers?seriesTimerId={rule['Id']}")["Items"]
        self.assertTrue(mine)
        self.assertEqual({(t["Status"], t["PostPaddingSeconds"]) for t in mine}, {("Cancelled", 900)})
        by_id = {k: v for k, v in dict(edit, RecordAnyTime=True).items() if k != "ExternalId"}
        self.assertEqual(self.request("POST", f"/LiveTv/SeriesTimers/{rule['Id']}", body=by_id).status, 204)
        again = self.ok_json("GET", f"/LiveTv/Timers?seriesTimerId={rule['Id']}")["Items"]
        self.assertIn("New", {t["Status"] for t in again})
        unknown = dict(by_id, Id="1" * 32)
        self.assertEqual(self.request("POST", f"/LiveTv/SeriesTimers/{rule['Id']}", body=unknown).status, 500)


class RecordingsAndUserDataTest(ServerTestCase):
    def test_in_progress_recording_carries_timer_details(self):
        # The demo's series timer may be recording an episode that is on air right now: look at
        # the scenario's own two recordings.
        recs = [r for r in self.ok_json("GET", "/LiveTv/Recordings?Fields=Overview")["Items"]
                if r["Id"] in (REC_LIVE, REC_DONE)]
        self.assertEqual([r["Id"] for r in recs], [REC_LIVE, REC_DONE])  # newest first
        live = recs[0]
        self.assertEqual((live["Type"], live["Status"], live["ChannelName"]),
                         ("Recording", "InProgress", "Harbour News 24"))
        for flag in ("IsRepeat", "IsMovie", "IsSports", "IsSeries", "IsLive", "IsNews", "IsKids", "IsPremiere"):
            self.assertIsInstance(live[flag], bool)
        self.assertNotIn("RunTimeTicks", live)
        timers = {t["Id"]: t for t in self.ok_json("GET", "/LiveTv/Timers?isActive=true")["Items"]}
        self.assertEqual(timers[live["TimerId"]]["Status"], "InProgress")
        self.assertIn("Overview", recs[1])
        done = next(r for r in self.ok_json("GET", "/LiveTv/Recordings")["Items"] if r["Id"] == REC_DONE)
        self.assertNotIn("Overview", done)
        self.assertEqual(self.ok_json("GET", "/LiveTv/Recordings?isInProgress=false")["TotalRecordCount"], 1)
        # an API key has no user: without userId the list is empty
        self.control("POST", "/tokens", {"apiKey": "a" * 32})
        self.assertEqual(self.ok_json("GET", "/LiveTv/Recordings", token="a" * 32)["Items"], [])
        with_user = self.ok_json("GET", f"/LiveTv/Recordings?userId={DEMO_USER}", token="a" * 32)["Items"]
        self.assertTrue({REC_LIVE, REC_DONE} <= {r["Id"] for r in with_user})

    def test_a_recording_names_its_timer_channel_and_times_only_while_it_records(self):
        # Emby.Server.Implementations/Dto/DtoService.cs (the Live TV members of a recording, from its
        # active timer) and LiveTvManager.cs (recordings): ChannelId is null; at completion an
        # episode is named after the episode instead of its series.
        p = next(x for x in self.ok_json("GET", f"/LiveTv/Programs?ChannelIds={CH_ONE}&HasAired=false")["Items"]
                 if x["Name"] == "Harbour Lights" and x.get("EpisodeTitle"))
        rec = self.control("POST", "/recordings", {"programme": p["Id"], "inProgress": True})
        live = next(r for r in self.ok_json("GET", "/LiveTv/Recordings")["Items"] if r["Id"] == rec["id"])
        self.assertEqual((live["Name"], live["Status"], live["ChannelName"], live["ChannelId"]),
                         ("Harbour Lights", "InProgress", "Northwind One HD", None))
        self.assertTrue({"TimerId", "StartDate", "EndDate"} <= set(live))
        self.control("PATCH", f"/recordings/{rec['id']}", {"inProgress": False})
        done = next(r for r in self.ok_json("GET", "/LiveTv/Recordings")["Items"] if r["Id"] == rec["id"])
        self.assertEqual((done["Name"], done["SeriesName"], done["ChannelId"]),
                         (p["EpisodeTitle"], "Harbour Lights", None))
        self.assertFalse({"Status", "TimerId", "StartDate", "EndDate", "ChannelName"} & set(done))

    def test_played_state_and_resume_position(self):
        played = self.ok_json("POST", f"/UserPlayedItems/{REC_DONE}?userId={DEMO_USER}")
        self.assertEqual((played["Played"], played["PlayCount"], played["PlaybackPositionTicks"]), (True, 1, 0))
        self.assertIn("LastPlayedDate", played)
        series = next(r for r in self.ok_json("GET", "/LiveTv/Recordings")["Items"] if r["Id"] == REC_DONE)["SeriesId"]
        s = series
        self.assertEqual(played["Key"], f"{s[:8]}-{s[8:12]}-{s[12:16]}-{s[16:20]}-{s[20:]}002002")
        unplayed = self.ok_json("DELETE", f"/UserPlayedItems/{REC_DONE}")
        self.assertEqual((unplayed["Played"], unplayed["PlayCount"]), (False, 0))
        self.assertNotIn("LastPlayedDate", unplayed)
        pos = self.ok_json("POST", f"/UserItems/{REC_DONE}/UserData?userId={DEMO_USER}",
                           {"PlaybackPositionTicks": "18000000000"})
        self.assertEqual(pos["PlaybackPositionTicks"], 18000000000)
        self.assertAlmostEqual(pos["PlayedPercentage"], 18000000000 / 39360000000 * 100)
        seen = next(r for r in self.ok_json("GET", "/LiveTv/Recordings")["Items"] if r["Id"] == REC_DONE)
        self.assertEqual(seen["UserData"]["PlaybackPositionTicks"], 18000000000)
        self.assertEqual(self.request("POST", f"/UserItems/{REC_DONE}/UserData", body={"Played": "yes"}).status, 400)
        missing = self.request("POST", f"/UserPlayedItems/{'1' * 32}")
        self.assertEqual((missing.status, missing.content_type), (404, "application/problem+json; charset=utf-8"))

    def test_deleting_recordings(self):
        self.assertEqual(self.request("DELETE", f"/Items/{REC_DONE}").status, 204)
        again = self.request("DELETE", f"/Items/{REC_DONE}")
        self.assertEqual(again.status, 404)
        self.assertEqual(again.json()["title"], "Not Found")
        self.assertEqual(self.request("DELETE", f"/LiveTv/Recordings/{REC_LIVE}").status, 204)
        left = {r["Id"] for r in self.ok_json("GET", "/LiveTv/Recordings")["Items"]}
        self.assertFalse(left & {REC_LIVE, REC_DONE})
        self.assertEqual(self.request("DELETE", "/Items/not-a-guid").json()["status"], 400)

    def test_a_user_without_deletion_rights_is_refused_the_item_delete(self):
        self.control("PATCH", f"/users/{DEMO_USER}", {"administrator": False, "contentDeletion": False})
        refused = self.request("DELETE", f"/Items/{REC_DONE}")
        self.assertEqual((refused.status, refused.json()), (401, "Unauthorized access"))
        self.assertIn(REC_DONE, {r["Id"] for r in self.ok_json("GET", "/LiveTv/Recordings")["Items"]})

    def test_no_programme_on_recordings_and_no_manual_flag_on_timers(self):
        recordings = self.ok_json("GET", "/LiveTv/Recordings?Fields=Overview,ProgramId,DateCreated")["Items"]
        self.assertEqual([r["Id"] for r in recordings if "ProgramId" in r], [])
        self.assertEqual([t["Id"] for t in self.ok_json("GET", "/LiveTv/Timers")["Items"] if "IsManual" in t], [])


class PlaybackTest(ServerTestCase):
    def test_live_direct_play_opens_a_stream(self):
        info = self.ok_json("POST", f"/Items/{CH_ONE}/PlaybackInfo", PROFILE_REQUEST)
        ms = info["MediaSources"][0]
        self.assertRegex(info["PlaySessionId"], r"^[0-9a-f]{32}$")
        self.assertTrue(ms["SupportsDirectPlay"])
        self.assertNotIn("TranscodingUrl", ms)
        self.assertRegex(ms["LiveStreamId"], r"^[0-9a-f]{32}_[0-9a-f]{32}_[0-9a-f]{32}$")
        # The server's own LAN address, as it binds it, not the address the client reached it at.
        self.assertRegex(ms["Path"], r"^http://192\.168\.1\.20:8096/LiveTv/LiveStreamFiles/[0-9a-f]{32}/stream\.ts$")
        stream = self.get(urllib.parse.urlsplit(ms["Path"]).path, token=None)
        self.assertEqual((stream.status, stream.content_type, stream.body[:1]), (200, "video/mp2t", b"\x47"))
        unopened = self.ok_json("POST", f"/Items/{CH_ONE}/PlaybackInfo",
                                dict(PROFILE_REQUEST, AutoOpenLiveStream=False))
        self.assertNotIn("LiveStreamId", unopened["MediaSources"][0])
        self.assertTrue(unopened["MediaSources"][0]["RequiresOpening"])

    def test_live_streams_are_shared_and_freed_when_no_consumer_is_left(self):
        # DefaultLiveTvService.cs GetChannelStreamWithDirectStreamProvider: an open stream of the
        # channel is handed out again with ConsumerCount++; MediaSourceManager.cs CloseLiveStream and
        # SessionManager.cs OnPlaybackStopped (CloseLiveStreamIfNeededAsync) take one consumer away
        # each, and the stream closes at none.
        def open_stream(channel=CH_ONE):
            return self.ok_json("POST", f"/Items/{channel}/PlaybackInfo", PROFILE_REQUEST)["MediaSources"][0]

        def counts():
            return {s["liveStreamId"]: s["consumerCount"] for s in self.control("GET", "/livestreams")}
        first, second = open_stream(), open_stream()
        self.assertEqual((second["LiveStreamId"], second["Path"]), (first["LiveStreamId"], first["Path"]))
        other = open_stream(CH_TWO)
        self.assertEqual(counts(), {first["LiveStreamId"]: 2, other["LiveStreamId"]: 1})
        self.assertEqual(self.request("POST", "/LiveStreams/Close").status, 400)
        closed = self.request("POST", "/LiveStreams/Close?liveStreamId=" + first["LiveStreamId"])
        self.assertEqual(closed.status, 204)
        self.assertEqual(counts(), {first["LiveStreamId"]: 1, other["LiveStreamId"]: 1})
        self.assertEqual(self.get(urllib.parse.urlsplit(first["Path"]).path, token=None).status, 200)
        stop = {"ItemId": CH_ONE, "MediaSourceId": second["Id"], "LiveStreamId": second["LiveStreamId"],
                "PositionTicks": 50000000}
        self.assertEqual(self.request("POST", "/Sessions/Playing/Stopped", body=stop).status, 204)
        self.assertEqual(counts(), {other["LiveStreamId"]: 1})
        gone = self.get(urllib.parse.urlsplit(first["Path"]).path, token=None)
        self.assertEqual(gone.status, 404)
        # Closing what is no longer open takes nothing from another stream.
        self.request("POST", "/LiveStreams/Close?liveStreamId=" + first["LiveStreamId"])
        self.assertEqual(counts(), {other["LiveStreamId"]: 1})
        self.assertEqual(self.request("POST", "/Sessions/Playing", body={}, token=None).status, 401)

    def test_session_reports_recorded_and_a_recordings_play_state(self):
        minute = 600000000
        cases = [  # (report, position in minutes, kept position in minutes, played)
            ("Progress", 30, 30, False),   # within 5 % .. 90 % of the 65.6 minutes: kept
            ("Progress", None, 30, False),  # a progress report without a position changes nothing
            ("Stopped", 1, 0, False),      # the first 5 %: not kept
            ("Stopped", 62, 0, True),      # past 90 %: played
        ]
        for kind, position, kept, played in cases:
            path = "/Sessions/Playing" + ("" if kind == "Start" else "/" + kind)
            body = {"ItemId": REC_DONE, "MediaSourceId": REC_DONE, "PlaySessionId": "p1"}
            if position is not None:
                body["PositionTicks"] = position * minute
            self.assertEqual(self.request("POST", path, body=body).status, 204)
            data = next(r for r in self.ok_json("GET", f"/LiveTv/Recordings?userId={DEMO_USER}")["Items"]
                        if r["Id"] == REC_DONE)["UserData"]
            self.assertEqual((data["PlaybackPositionTicks"], data["Played"]), (kept * minute, played), kind)
        self.assertEqual(self.request("POST", "/Sessions/Playing", body={"ItemId": REC_DONE}).status, 204)
        reports = self.control("GET", "/sessionreports")
        self.assertEqual([r["kind"] for r in reports], ["Progress", "Progress", "Stopped", "Stopped", "Start"])
        self.assertEqual(reports[0]["body"]["PositionTicks"], 30 * minute)
        self.assertEqual(reports[0]["userId"], DEMO_USER)

    def test_the_idle_rule_stops_a_session_at_its_last_check_in(self):
        # Emby.Server.Implementations/Session/SessionManager.cs, CheckForIdlePlayback: a session
        # whose last check-in is older than the limit is stopped at LastPlaybackCheckInPositionTicks,
        # which each start or progress report replaces, with a position or without
        # (MediaBrowser.Controller/Session/SessionInfo.cs, StartAutomaticProgress); OnPlaybackStopped
        # then keeps that position, or counts a stop without one as played to the end.
        minute = 600000000
        cases = [  # (reports as (path, position in minutes), kept position in minutes, played)
            ([("", None)], 0, True),
            ([("", None), ("/Progress", 30)], 30, False),
            ([("", 30), ("/Progress", None)], 0, True),
            # stopped by its client, as failed: no session is left for the idle rule
            ([("", None), ("/Stopped", None)], 0, False),
        ]

        def user_data():  # an API request: the fake applies the idle rule before it answers
            return next(r for r in self.ok_json("GET", f"/LiveTv/Recordings?userId={DEMO_USER}")["Items"]
                        if r["Id"] == REC_DONE)["UserData"]

        for reports, kept, played in cases:
            self.setUp()
            self.control("PATCH", "/server", {"idlePlaybackSeconds": 60})
            for path, position in reports:
                body = {"ItemId": REC_DONE, "MediaSourceId": REC_DONE, "PlaySessionId": "p1"}
                if position is not None:
                    body["PositionTicks"] = position * minute
                if path == "/Stopped":
                    body["Failed"] = True
                self.assertEqual(self.request("POST", "/Sessions/Playing" + path, body=body).status, 204)
            self.control("PATCH", "/server", {"clockOffsetSeconds": 30})
            before = user_data()
            still = [p["itemId"] for p in self.control("GET", "/playingsessions")]
            self.assertEqual(still, [] if path == "/Stopped" else [REC_DONE], reports)
            self.control("PATCH", "/server", {"clockOffsetSeconds": 90})
            after = user_data()
            self.assertEqual(self.control("GET", "/playingsessions"), [], reports)
            self.assertEqual((after["PlaybackPositionTicks"], after["Played"]), (kept * minute, played), reports)
            self.assertFalse(before["Played"], reports)  # not before the limit

    def test_the_idle_rule_runs_on_its_own(self):
        # SessionManager.cs, StartCheckTimers: a timer applies the rule, whether requests come or not.
        self.control("PATCH", "/server", {"idlePlaybackSeconds": 1})
        self.request("POST", "/Sessions/Playing", body={"ItemId": REC_DONE})
        deadline = time.monotonic() + 10
        while self.control("GET", "/playingsessions") and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(self.control("GET", "/playingsessions"), [])

    def test_transcoding_url_token_parameter_per_version(self):
        for version, prefix, key in (("10.11", "?&", "ApiKey="), ("10.10", "?DeviceId", "api_key="),
                                     ("10.9", "?DeviceId", "api_key=")):
            self.control("PATCH", "/server", {"version": version})
            ms = self.ok_json("POST", f"/Items/{CH_ONE}/PlaybackInfo", NO_DIRECT_PLAY)["MediaSources"][0]
            url = ms["TranscodingUrl"]
            self.assertTrue(url.startswith("/videos/1e6c5b4a-3f2d-41e0-9c8b-7a6f5e4d3c2b/master.m3u8" + prefix), url)
            self.assertIn(key + DEMO_TOKEN, url)
            self.assertIn("LiveStreamId=" + ms["LiveStreamId"], url)
            self.assertEqual((ms["SupportsDirectPlay"], ms["TranscodingSubProtocol"]), (False, "hls"))
            self.assertEqual("HasSegments" in ms, version != "10.9")

    def test_recording_and_errors(self):
        ms = self.ok_json("POST", f"/Items/{REC_DONE}/PlaybackInfo", PROFILE_REQUEST)["MediaSources"][0]
        self.assertEqual((ms["Protocol"], ms["Id"], ms["HasSegments"], ms["RunTimeTicks"]),
                         ("File", REC_DONE, True, 39360000000))
        body = self.get(f"/Videos/{REC_DONE}/stream?static=true", token=None, headers={"Range": "bytes=188-375"})
        self.assertEqual((body.status, len(body.body), body.headers["Content-Range"].split("/")[0]),
                         (206, 188, "bytes 188-375"))
        missing = self.request("POST", f"/Items/{'1' * 32}/PlaybackInfo", body={})
        self.assertEqual((missing.status, missing.content_type), (404, "application/problem+json; charset=utf-8"))
        self.control("PUT", f"/playback/{CH_TWO}", {"errorCode": "NoCompatibleStream"})
        self.assertEqual(self.ok_json("POST", f"/Items/{CH_TWO}/PlaybackInfo", {}),
                         {"MediaSources": [], "ErrorCode": "NoCompatibleStream"})
        self.assertEqual(self.get(f"/Videos/{CH_ONE}/stream?static=true&liveStreamId=x", token=None).status, 500)

    def test_live_hls_playlist(self):
        ms = self.ok_json("POST", f"/Items/{CH_ONE}/PlaybackInfo", PROFILE_REQUEST)["MediaSources"][0]
        q = urllib.parse.urlencode({"LiveStreamId": ms["LiveStreamId"], "MediaSourceId": ms["Id"],
                                    "ApiKey": DEMO_TOKEN})
        a = self.get(f"/Videos/{CH_ONE}/live.m3u8?{q}", token=None)
        self.assertEqual((a.status, a.content_type), (200, "application/x-mpegURL"))
        lines = a.body.decode().splitlines()
        self.assertIn("#EXT-X-PLAYLIST-TYPE:EVENT", lines)
        segment = next(line for line in lines if line.startswith("hls/"))
        self.assertEqual(self.get(f"/Videos/{CH_ONE}/{segment}", token=None).status, 200)
        self.assertEqual(self.get(f"/Videos/{CH_ONE}/live.m3u8?{q}".replace("ApiKey", "Nope"), token=None).status, 401)

    def test_stream_routes_take_the_token_from_the_authorization_header(self):
        """As the real server: the HLS playlists need the token, from a header as well as from the
        URL; the opened stream's file, the segments and the static stream are served to anyone."""
        header = {"Authorization": f'MediaBrowser Token="{DEMO_TOKEN}"'}
        for version, legacy in (("10.10", True), ("10.11", False)):
            self.control("PATCH", "/server", {"version": version, "legacyAuthorization": legacy})
            ms = self.ok_json("POST", f"/Items/{CH_ONE}/PlaybackInfo", PROFILE_REQUEST)["MediaSources"][0]
            q = urllib.parse.urlencode({"LiveStreamId": ms["LiveStreamId"], "MediaSourceId": ms["Id"]})
            for playlist in ("live.m3u8", "master.m3u8"):
                with self.subTest(version=version, playlist=playlist):
                    path = f"/Videos/{CH_ONE}/{playlist}?{q}"
                    self.assertEqual(self.get(path, token=None, headers=header).status, 200)
                    self.assertEqual(self.get(path, token=None).status, 401)
            live = self.get(f"/Videos/{CH_ONE}/live.m3u8?{q}", token=None, headers=header).body.decode()
            segment = next(line for line in live.splitlines() if line.startswith("hls/"))
            stream_file = urllib.parse.urlsplit(ms["Path"]).path
            for anonymous in (f"/Videos/{CH_ONE}/{segment}", stream_file, f"/Videos/{REC_DONE}/stream?static=true"):
                with self.subTest(version=version, anonymous=anonymous):
                    answer = self.request("HEAD" if anonymous == stream_file else "GET", anonymous, token=None)
                    self.assertEqual(answer.status, 200)


class VersionTest(ServerTestCase):
    def test_routes_that_depend_on_version(self):
        for version, storage, segments in (("10.9", 404, 404), ("10.10", 404, 200), ("10.11", 200, 200)):
            self.control("PATCH", "/server", {"version": version})
            self.assertEqual(self.get("/System/Info/Storage").status, storage, version)
            self.assertEqual(self.get(f"/MediaSegments/{REC_DONE}").status, segments, version)
            self.assertEqual(self.ok_json("GET", "/System/Info/Public", token=None)["Version"],
                             {"10.9": "10.9.11", "10.10": "10.10.7", "10.11": "10.11.11"}[version])
        empty = self.ok_json("GET", f"/MediaSegments/{REC_LIVE}?includeSegmentTypes=Commercial")
        self.assertEqual(empty, {"Items": [], "TotalRecordCount": 0, "StartIndex": 0})
        self.assertEqual(self.ok_json("GET", f"/MediaSegments/{REC_DONE}?includeSegmentTypes=Intro")["Items"], [])

    def test_images(self):
        a = self.get(f"/Items/{CH_ONE}/Images/Primary?tag=8b1f0c2d3e4a5b6c7d8e9f0a1b2c3d4e", token=None)
        self.assertEqual((a.status, a.content_type, a.body[:4]), (200, "image/png", b"\x89PNG"))
        self.assertEqual(a.headers["Cache-Control"], "public, max-age=31536000")
        none = self.get(f"/Items/{CH_RADIO}/Images/Primary", token=None)
        self.assertEqual((none.status, none.body), (404, b'"Harbour Radio does not have an image of type Primary"'))


class BasePathTest(ServerTestCase):
    """A server whose "Base URL" option is /jellyfin, as behind a reverse proxy."""
    server_args = ("--base-path", "jellyfin/")

    def test_every_route_and_generated_url_is_under_the_base_path(self):
        info = self.ok_json("GET", "/jellyfin/System/Info/Public", token=None)
        self.assertEqual(info["LocalAddress"], f"http://127.0.0.1:{self.server.port}/jellyfin")
        self.assertEqual(self.get("/System/Info/Public", token=None).status, 404)
        self.assertEqual(self.get("/jellyfinx/System/Ping", token=None).status, 404)
        self.assertEqual(len(self.ok_json("GET", "/jellyfin/LiveTv/Channels")["Items"]), 5)

        ms = self.ok_json("POST", f"/jellyfin/Items/{CH_ONE}/PlaybackInfo", PROFILE_REQUEST)["MediaSources"][0]
        path = urllib.parse.urlsplit(ms["Path"]).path
        self.assertTrue(path.startswith("/jellyfin/LiveTv/LiveStreamFiles/"), ms["Path"])
        self.assertEqual(self.get(path, token=None).status, 200)

    def test_transcoding_urls_leave_the_base_path_to_the_client(self):
        # Jellyfin.Api/Helpers/MediaInfoHelper.cs, SetDeviceSpecificData: TranscodingUrl =
        # streamInfo.ToUrl(null, ...); MediaBrowser.Model/Dlna/StreamInfo.cs, ToUrl: "/audio/" for an
        # audio source, "/videos/" otherwise, after the (null) base URL.
        radio_profile = dict(PROFILE_REQUEST["DeviceProfile"], DirectPlayProfiles=[], TranscodingProfiles=[
            {"Container": "ts", "Type": "Audio", "AudioCodec": "aac", "Protocol": "hls", "Context": "Streaming"}])
        cases = ((CH_ONE, NO_DIRECT_PLAY, "/videos/", "live.m3u8"),
                 (CH_RADIO, dict(PROFILE_REQUEST, DeviceProfile=radio_profile), "/audio/", "main.m3u8"))
        for channel, request, folder, variant in cases:
            url = self.ok_json("POST", f"/jellyfin/Items/{channel}/PlaybackInfo", request)["MediaSources"][0][
                "TranscodingUrl"]
            self.assertTrue(url.startswith(folder + str(uuid.UUID(channel)) + "/master.m3u8?"), url)
            self.assertEqual(self.get(url, token=None).status, 404)
            # Under the base path every step of the playback is served: master, media playlist, segment.
            folder_url = "/jellyfin" + url.split("/master.m3u8")[0] + "/"
            master = self.get("/jellyfin" + url, token=None)
            media = master.body.decode().splitlines()[-1]
            self.assertEqual((master.status, media.split("?")[0]), (200, variant))
            playlist = self.get(folder_url + media, token=None)
            segment = self.get(folder_url + playlist.body.decode().splitlines()[-1], token=None)
            self.assertEqual((playlist.status, segment.status), (200, 200), folder)


if __name__ == "__main__":
    unittest.main()
