# SPDX-License-Identifier: GPL-2.0-or-later
"""The route table of the fake server's Jellyfin API and its dispatch, in the server's order:
route, authentication (401), policy (403), then the handler, which binds its parameters (400)."""

import re
import traceback
import urllib.parse

from . import api, streams
from .responses import TEXT_ERROR, Response, error_response
from .state import ApiError


class Route:
    def __init__(self, methods, pattern, handler, auth=True, policy=None, since=None):
        self.methods = methods.split("|")
        self.regex = re.compile("^" + re.sub(r"\{(\w+)\}", r"(?P<\1>[^/]+)", pattern) + "/?$", re.IGNORECASE)
        self.pattern = pattern
        self.handler = handler
        self.auth = auth
        self.policy = policy
        self.since = since


ROUTES = [
    Route("GET|POST", "/System/Ping", api.ping, auth=False),
    Route("GET", "/System/Info/Public", api.public_info, auth=False),
    Route("GET", "/System/Info/Storage", api.storage, policy="RequiresElevation", since="10.11"),
    Route("POST", "/Users/AuthenticateByName", api.authenticate_by_name, auth=False),
    Route("POST", "/Users/AuthenticateWithQuickConnect", api.authenticate_with_quick_connect, auth=False),
    Route("GET", "/Users/{userId}", api.get_user),
    Route("GET", "/QuickConnect/Enabled", api.quick_connect_enabled, auth=False),
    Route("GET|POST", "/QuickConnect/Initiate", api.quick_connect_initiate, auth=False),
    Route("GET", "/QuickConnect/Connect", api.quick_connect_connect, auth=False),
    Route("POST", "/QuickConnect/Authorize", api.quick_connect_authorize),
    Route("POST", "/Sessions/Logout", api.logout),
    Route("POST", "/Sessions/Playing", api.playing_report),
    Route("POST", "/Sessions/Playing/Progress", api.playing_report),
    Route("POST", "/Sessions/Playing/Stopped", api.playing_report),
    Route("GET", "/LiveTv/Channels", api.get_channels, policy="LiveTvAccess"),
    Route("GET", "/LiveTv/Channels/{channelId}", api.get_channel, policy="LiveTvAccess"),
    Route("GET", "/LiveTv/Programs", api.get_programs, policy="LiveTvAccess"),
    Route("POST", "/LiveTv/Programs", api.post_programs, policy="LiveTvAccess"),
    Route("GET", "/LiveTv/Timers/Defaults", api.timer_defaults, policy="LiveTvAccess"),
    Route("GET", "/LiveTv/Timers", api.get_timers, policy="LiveTvAccess"),
    Route("POST", "/LiveTv/Timers", api.create_timer, policy="LiveTvManagement"),
    Route("GET", "/LiveTv/Timers/{timerId}", api.get_timer, policy="LiveTvAccess"),
    Route("POST", "/LiveTv/Timers/{timerId}", api.update_timer, policy="LiveTvManagement"),
    Route("DELETE", "/LiveTv/Timers/{timerId}", api.delete_timer, policy="LiveTvManagement"),
    Route("GET", "/LiveTv/SeriesTimers", api.get_series_timers, policy="LiveTvAccess"),
    Route("POST", "/LiveTv/SeriesTimers", api.create_series_timer, policy="LiveTvManagement"),
    Route("GET", "/LiveTv/SeriesTimers/{timerId}", api.get_series_timer, policy="LiveTvAccess"),
    Route("POST", "/LiveTv/SeriesTimers/{timerId}", api.update_series_timer, policy="LiveTvManagement"),
    Route("DELETE", "/LiveTv/SeriesTimers/{timerId}", api.delete_series_timer, policy="LiveTvManagement"),
    Route("GET", "/LiveTv/Recordings", api.get_recordings, policy="LiveTvAccess"),
    Route("DELETE", "/LiveTv/Recordings/{recordingId}", api.delete_recording, policy="LiveTvManagement"),
    Route("GET|HEAD", "/LiveTv/LiveStreamFiles/{fileId}/stream.{container}", streams.live_stream_file, auth=False),
    Route("POST", "/LiveStreams/Close", api.close_live_stream),
    Route("GET|POST", "/Items/{itemId}/PlaybackInfo", api.playback_info),
    Route("DELETE", "/Items/{itemId}", api.delete_item),
    Route("GET|HEAD", "/Items/{itemId}/Images/{imageType}", api.item_image, auth=False),
    Route("POST", "/UserPlayedItems/{itemId}", api.mark_played),
    Route("DELETE", "/UserPlayedItems/{itemId}", api.mark_unplayed),
    Route("GET", "/UserItems/{itemId}/UserData", api.get_user_item_data),
    Route("POST", "/UserItems/{itemId}/UserData", api.update_user_item_data),
    Route("GET", "/MediaSegments/{itemId}", api.media_segments, since="10.10"),
    Route("GET|HEAD", "/Videos/{itemId}/live.m3u8", streams.live_playlist),
    Route("GET|HEAD", "/Videos/{itemId}/master.m3u8", streams.master_playlist),
    Route("GET", "/Videos/{itemId}/hls/{playlistId}/{segment}", streams.hls_segment, auth=False),
    Route("GET|HEAD", "/Videos/{itemId}/stream", streams.video_stream, auth=False),
    Route("GET|HEAD", "/Videos/{itemId}/stream.{container}", streams.video_stream, auth=False),
    Route("GET|HEAD", "/Audio/{itemId}/master.m3u8", streams.master_playlist),
    Route("GET", "/Audio/{itemId}/main.m3u8", streams.live_playlist),
    Route("GET", "/Audio/{itemId}/hls1/{playlistId}/{segment}", streams.hls_segment, auth=False),
    Route("GET|HEAD", "/Audio/{itemId}/stream", streams.video_stream, auth=False),
    Route("GET|HEAD", "/Audio/{itemId}/stream.{container}", streams.video_stream, auth=False),
    # Not Jellyfin: the IPTV source that channels' tuner URLs and the reference playlist point at.
    Route("GET|HEAD", "/iptv/{channel}/live.m3u8", streams.iptv_playlist, auth=False),
    Route("GET|HEAD", "/iptv/{channel}/stream.ts", streams.iptv_stream, auth=False),
    Route("GET|HEAD", "/iptv/{channel}/seg/{index}.ts", streams.iptv_segment, auth=False),
]


def dispatch(state, ctx, routes=ROUTES):
    """Routes one request and applies authentication and policies. Caller holds state.lock."""
    if state.server["starting"] and ctx.path.lower() != "/system/ping":
        return Response(503, b"Jellyfin Server is loading. Please try again shortly.", "text/html")
    route, method_mismatch = None, False
    for r in routes:
        m = r.regex.match(ctx.path)
        if not m:
            continue
        if ctx.method not in r.methods:
            method_mismatch = True
            continue
        route = r
        ctx.params = {k: urllib.parse.unquote(v) for k, v in m.groupdict().items()}
        break
    if route is None or (route.since and not state.at_least(route.since)):
        return Response(405 if (method_mismatch and route is None) else 404)
    try:
        state.tick()
        state.stop_idle_playback()
        _authenticate(state, ctx)
        if route.auth:
            if ctx.token is None or (ctx.user is None and not ctx.api_key):
                return Response(401)
            if route.policy and not _policy_ok(ctx, route.policy):
                return Response(403)
            if ctx.user is not None:
                ctx.user["lastActivityDate"] = state.now()
        return route.handler(ctx)
    except ApiError as err:
        return error_response(err)
    except Exception:  # like the server's exception middleware: any other failure is a 500
        traceback.print_exc()
        return Response(500, TEXT_ERROR, "text/plain")


def _authenticate(state, ctx):
    if ctx.token is None:
        return
    if ctx.token in state.api_keys:
        ctx.api_key = True
        return
    record = state.tokens.get(ctx.token)
    if record is None:
        return
    u = state.users.get(record["userId"])
    if u is not None and not u.get("disabled"):
        ctx.user = u


def _policy_ok(ctx, policy):
    if ctx.api_key:
        return True
    u = ctx.user
    if policy == "RequiresElevation":
        return bool(u.get("administrator"))
    if policy == "LiveTvAccess":
        return bool(u.get("liveTvAccess", True))
    if policy == "LiveTvManagement":
        return bool(u.get("liveTvManagement", True))
    return True
