# SPDX-License-Identifier: GPL-2.0-or-later
"""PlaybackInfo: media sources for channels and recordings, the device-profile decision
(direct play or transcoding URL) and opened live streams."""

import copy

from .util import dashed, new_guid, stable_guid

USER_AGENT = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/122.0.0.0 Safari/537.36")

DEFAULT_LIVE_SOURCE = {"container": "ts", "videoCodec": "h264", "width": 1920, "height": 1080,
                       "interlaced": True, "videoBitrate": 8000000, "audioCodec": "aac",
                       "audioChannels": 2, "audioBitrate": 192000, "language": "eng"}
DEFAULT_RADIO_SOURCE = {"container": "ts", "videoCodec": None, "audioCodec": "mp2",
                        "audioChannels": 2, "audioBitrate": 192000, "language": "eng"}
DEFAULT_RECORDING_SOURCE = {"container": "ts", "videoCodec": "h264", "width": 1920, "height": 1080,
                            "interlaced": True, "videoBitrate": 7680000, "audioCodec": "aac",
                            "audioChannels": 2, "audioBitrate": 192000, "language": "eng"}


def _video_stream(src, version):
    scan = "i" if src.get("interlaced") else "p"
    s = {
        "Codec": src["videoCodec"], "ColorRange": "tv", "TimeBase": "1/90000", "VideoRange": "SDR",
        "VideoRangeType": "SDR", "AudioSpatialFormat": "None",
        "DisplayTitle": f"{src['height']}{scan} {src['videoCodec'].upper()} SDR",
        "NalLengthSize": "0", "IsInterlaced": bool(src.get("interlaced")),
        "IsAVC": src["videoCodec"] == "h264", "BitRate": src["videoBitrate"], "BitDepth": 8,
        "RefFrames": 1, "IsDefault": False, "IsForced": False, "IsHearingImpaired": False,
        "Height": src["height"], "Width": src["width"], "AverageFrameRate": 25, "RealFrameRate": 25,
        "ReferenceFrameRate": 25, "Profile": "High", "Type": "Video", "AspectRatio": "16:9",
        "Index": 0, "IsExternal": False, "IsTextSubtitleStream": False,
        "SupportsExternalStream": False, "PixelFormat": "yuv420p", "Level": 40,
    }
    if version == "10.9":
        del s["ReferenceFrameRate"]
    return s


def _audio_stream(src, index, is_default):
    layout = {1: "mono", 2: "stereo", 6: "5.1"}.get(src["audioChannels"], f"{src['audioChannels']} channels")
    title = f"English - {src['audioCodec'].upper()} - {layout.capitalize() if layout != '5.1' else layout}"
    if is_default:
        title += " - Default"
    return {
        "Codec": src["audioCodec"], "Language": src.get("language", "eng"), "TimeBase": "1/90000",
        "VideoRange": "Unknown", "VideoRangeType": "Unknown", "AudioSpatialFormat": "None",
        "LocalizedDefault": "Default", "LocalizedExternal": "External", "DisplayTitle": title,
        "IsInterlaced": False, "ChannelLayout": layout, "BitRate": src["audioBitrate"],
        "Channels": src["audioChannels"], "SampleRate": 48000, "IsDefault": is_default,
        "IsForced": False, "IsHearingImpaired": False, "Profile": "LC", "Type": "Audio",
        "Index": index, "IsExternal": False, "IsTextSubtitleStream": False,
        "SupportsExternalStream": False, "Level": 0,
    }


def _streams(src, version, audio_default):
    streams = []
    if src.get("videoCodec"):
        streams.append(_video_stream(src, version))
    streams.append(_audio_stream(src, len(streams), audio_default))
    return streams


def _finish(ms, version):
    """Drops the members a version does not have; keeps the schema's member order."""
    if version == "10.9":
        for key in ("UseMostCompatibleTranscodingProfile", "FallbackMaxStreamingBitrate", "HasSegments"):
            ms.pop(key, None)
    return ms


def live_source(state, ch, version):
    src = dict(DEFAULT_RADIO_SOURCE if ch["type"] == "Radio" else DEFAULT_LIVE_SOURCE)
    src.update(ch.get("source") or {})
    source_id = stable_guid("tuner-source", ch["id"])
    streams = _streams(src, version, False)
    bitrate = sum(s["BitRate"] for s in streams)
    ms = {
        "Protocol": "Http", "Id": source_id, "Path": ch.get("tunerUrl"), "Type": "Default",
        "Container": src["container"], "IsRemote": False, "ReadAtNativeFramerate": False,
        "IgnoreDts": True, "IgnoreIndex": False, "GenPtsInput": False, "SupportsTranscoding": True,
        "SupportsDirectStream": True, "SupportsDirectPlay": True, "IsInfiniteStream": True,
        "UseMostCompatibleTranscodingProfile": True, "RequiresOpening": True,
        "OpenToken": f"{stable_guid('tuner', ch['id'])}_LiveTvChannel_{ch['id']}_{source_id}",
        "RequiresClosing": True, "BufferMs": 1500, "RequiresLooping": False, "SupportsProbing": True,
        "MediaStreams": streams, "MediaAttachments": [], "Formats": [], "Bitrate": bitrate,
        "FallbackMaxStreamingBitrate": 30000000, "RequiredHttpHeaders": {"User-Agent": USER_AGENT},
        "TranscodingSubProtocol": "http", "AnalyzeDurationMs": 3000,
        "DefaultAudioStreamIndex": len(streams) - 1, "HasSegments": False,
    }
    if ms["Path"] is None:
        del ms["Path"]
    return _finish(ms, version)


def recording_source(state, r, version):
    src = dict(DEFAULT_RECORDING_SOURCE)
    src.update(r.get("source") or {})
    streams = _streams(src, version, True)
    ms = {
        "Protocol": "File", "Id": r["id"], "Path": r["path"], "Type": "Default",
        "Container": r.get("container", "ts"), "Size": r.get("size"), "Name": r["name"],
        "IsRemote": False, "ETag": stable_guid("etag", r["id"]),
        "RunTimeTicks": None if r.get("inProgress") else r.get("runTimeTicks"),
        "ReadAtNativeFramerate": False, "IgnoreDts": False, "IgnoreIndex": False, "GenPtsInput": False,
        "SupportsTranscoding": True, "SupportsDirectStream": True, "SupportsDirectPlay": True,
        "IsInfiniteStream": False, "UseMostCompatibleTranscodingProfile": False,
        "RequiresOpening": False, "RequiresClosing": False, "RequiresLooping": False,
        "SupportsProbing": True, "VideoType": "VideoFile", "MediaStreams": streams,
        "MediaAttachments": [], "Formats": [], "Bitrate": sum(s["BitRate"] for s in streams),
        "RequiredHttpHeaders": {}, "TranscodingSubProtocol": "http",
        "DefaultAudioStreamIndex": len(streams) - 1, "HasSegments": bool(state.segments.get(r["id"])),
    }
    ms = {k: v for k, v in ms.items() if v is not None}
    return _finish(ms, version)


def _split(text):
    return [x.strip().lower() for x in (text or "").split(",") if x.strip()]


def _direct_play_reasons(ms, profile, max_bitrate, media_type):
    """Why the profile cannot direct-play the source ([] when it can)."""
    video = next((s for s in ms["MediaStreams"] if s["Type"] == "Video"), None)
    audio = next((s for s in ms["MediaStreams"] if s["Type"] == "Audio"), None)
    reasons = None
    for dp in profile.get("DirectPlayProfiles") or []:
        if not isinstance(dp, dict) or dp.get("Type") != media_type:
            continue
        r = []
        containers = _split(dp.get("Container"))
        if containers and ms.get("Container", "").lower() not in containers:
            r.append("ContainerNotSupported")
        vcodecs = _split(dp.get("VideoCodec"))
        if video and vcodecs and video["Codec"].lower() not in vcodecs:
            r.append("VideoCodecNotSupported")
        acodecs = _split(dp.get("AudioCodec"))
        if audio and acodecs and audio["Codec"].lower() not in acodecs:
            r.append("AudioCodecNotSupported")
        if not r:
            reasons = []
            break
        if reasons is None or len(r) < len(reasons):
            reasons = r
    if reasons is None:
        reasons = ["ContainerNotSupported"]
    if not reasons and max_bitrate and ms.get("Bitrate") and ms["Bitrate"] > max_bitrate:
        reasons = ["ContainerBitrateExceedsLimit"]
    return reasons


def _transcoding_url(item_id, ms, tp, request, reasons, play_session_id, token, version, media_type):
    """StreamInfo.ToUrl(null, ...): from /videos/ (/audio/ for an audio source) on, without the
    server's base path, whatever its "Base URL" option or the proxy in front of it."""
    hls = (tp.get("Protocol") or "http").lower() == "hls"
    container = tp.get("Container") or "ts"
    audio = next((s for s in ms["MediaStreams"] if s["Type"] == "Audio"), None)
    max_bitrate = (request.get("MaxStreamingBitrate")
                   or (request.get("DeviceProfile") or {}).get("MaxStreamingBitrate") or 120000000)
    audio_bitrate = 192000
    params = []
    if request.get("DeviceId"):
        params.append(("DeviceId", request["DeviceId"]))
    params.append(("MediaSourceId", ms["Id"]))
    if tp.get("VideoCodec"):
        params.append(("VideoCodec", tp["VideoCodec"]))
    if tp.get("AudioCodec"):
        params.append(("AudioCodec", tp["AudioCodec"]))
    if audio is not None:
        params.append(("AudioStreamIndex", str(audio["Index"])))
    params += [("VideoBitrate", str(int(max_bitrate) - audio_bitrate)), ("AudioBitrate", str(audio_bitrate)),
               ("AudioSampleRate", "48000")]
    if hls:
        params.append(("SegmentContainer", container))
        if tp.get("SegmentLength"):
            params.append(("SegmentLength", str(tp["SegmentLength"])))
        if tp.get("MinSegments") is not None:
            params.append(("MinSegments", str(tp["MinSegments"])))
        params.append(("BreakOnNonKeyFrames", "True" if tp.get("BreakOnNonKeyFrames") else "False"))
    else:
        params.append(("StartTimeTicks", str(request.get("StartTimeTicks") or 0)))
    params.append(("PlaySessionId", play_session_id))
    params.append(("ApiKey" if version == "10.11" else "api_key", token or ""))
    if ms.get("LiveStreamId"):
        params.append(("LiveStreamId", ms["LiveStreamId"]))
    if tp.get("MaxAudioChannels"):
        params.append(("TranscodingMaxAudioChannels", str(tp["MaxAudioChannels"])))
    params += [("RequireAvc", "false"), ("EnableAudioVbrEncoding", "true"),
               ("h264-level", "41"), ("h264-videobitdepth", "8")]
    video = next((s for s in ms["MediaStreams"] if s["Type"] == "Video"), None)
    if video is not None and video.get("IsInterlaced"):
        params.append(("h264-deinterlace", "true"))
    params.append(("TranscodeReasons", ",".join(reasons)))
    if request.get("AllowVideoStreamCopy") is False:
        params.append(("allowVideoStreamCopy", "false"))
    if request.get("AllowAudioStreamCopy") is False:
        params.append(("allowAudioStreamCopy", "false"))
    query = "&".join(f"{k}={v}" for k, v in params)
    folder = "audio" if media_type == "Audio" else "videos"
    path = f"/{folder}/{dashed(item_id)}/" + ("master.m3u8" if hls else f"stream.{container}")
    return path + ("?&" + query if version == "10.11" else "?" + query)


def apply_profile(item_id, ms, request, play_session_id, token, version, media_type):
    """Recomputes the Supports* switches from the posted device profile and sets TranscodingUrl
    when the source cannot be direct-played but can be transcoded. Returns whether any way of
    playing remains."""
    profile = request.get("DeviceProfile")
    if not isinstance(profile, dict):
        return True
    max_bitrate = request.get("MaxStreamingBitrate") or profile.get("MaxStreamingBitrate")
    reasons = _direct_play_reasons(ms, profile, max_bitrate, media_type)
    direct = not reasons and request.get("EnableDirectPlay", True) is not False
    stream = not reasons and request.get("EnableDirectStream", True) is not False
    ms["SupportsDirectPlay"] = direct
    ms["SupportsDirectStream"] = stream
    if direct or stream:
        return True
    tps = [tp for tp in (profile.get("TranscodingProfiles") or [])
           if isinstance(tp, dict) and tp.get("Type") == media_type]
    if not tps or request.get("EnableTranscoding", True) is False:
        ms["SupportsTranscoding"] = False
        return False
    tp = next((t for t in tps if t.get("Context", "Streaming") == "Streaming"), tps[0])
    ms["TranscodingUrl"] = _transcoding_url(item_id, ms, tp, request, reasons or ["ContainerNotSupported"],
                                            play_session_id, token, version, media_type)
    ms["TranscodingSubProtocol"] = (tp.get("Protocol") or "http").lower()
    ms["TranscodingContainer"] = tp.get("Container") or "ts"
    return True


def _reorder(ms):
    order = ["Protocol", "Id", "Path", "Type", "Container", "Size", "Name", "IsRemote", "ETag",
             "RunTimeTicks", "ReadAtNativeFramerate", "IgnoreDts", "IgnoreIndex", "GenPtsInput",
             "SupportsTranscoding", "SupportsDirectStream", "SupportsDirectPlay", "IsInfiniteStream",
             "UseMostCompatibleTranscodingProfile", "RequiresOpening", "OpenToken", "RequiresClosing",
             "LiveStreamId", "BufferMs", "RequiresLooping", "SupportsProbing", "VideoType", "MediaStreams",
             "MediaAttachments", "Formats", "Bitrate", "FallbackMaxStreamingBitrate", "RequiredHttpHeaders",
             "TranscodingUrl", "TranscodingSubProtocol", "TranscodingContainer", "AnalyzeDurationMs",
             "DefaultAudioStreamIndex", "DefaultSubtitleStreamIndex", "HasSegments"]
    index = {k: i for i, k in enumerate(order)}
    return dict(sorted(ms.items(), key=lambda kv: index.get(kv[0], len(order))))


def open_live_stream(state, ch, ms, play_session_id):
    """Opens the tuner stream: the source gets a LiveStreamId and a LiveStreamFiles path. A source
    already open is shared, as the server does by default: the same stream with one more consumer
    (DefaultLiveTvService.GetChannelStreamWithDirectStreamProvider, `ConsumerCount++`)."""
    shared = next((s for s in state.live_streams.values()
                   if s["channelId"] == ch["id"] and s["mediaSourceId"] == ms["Id"]), None)
    if shared is not None:
        shared["consumerCount"] += 1
        live_stream_id, file_id = shared["liveStreamId"], shared["fileId"]
    else:
        file_id = new_guid()
        live_stream_id = f"{stable_guid('tuner', ch['id'])}_{new_guid()}_{ms['Id']}"
        state.live_streams[live_stream_id] = {"liveStreamId": live_stream_id, "channelId": ch["id"],
                                              "mediaSourceId": ms["Id"], "fileId": file_id,
                                              "playSessionId": play_session_id, "opened": state.now(),
                                              "consumerCount": 1}
        state.stream_files[file_id] = live_stream_id
    ms["LiveStreamId"] = live_stream_id
    ms["Path"] = f"{state.server['lanAddress']}{state.base_path}/LiveTv/LiveStreamFiles/{file_id}/stream.ts"


def playback_info(state, kind, item, request, token):
    """The PlaybackInfoResponse for an item; `request` is the merged body and query."""
    version = state.version
    override = state.playback.get(item["id"] if isinstance(item, dict) else item.id) or {}
    if override.get("errorCode"):
        return {"MediaSources": [], "ErrorCode": override["errorCode"]}
    play_session_id = new_guid()
    if kind == "channel":
        ms = live_source(state, item, version)
        media_type = "Audio" if item["type"] == "Radio" else "Video"
    elif kind == "recording":
        ms = recording_source(state, item, version)
        media_type = "Video"
    else:
        return {"MediaSources": [], "ErrorCode": "NoCompatibleStream"}
    if override.get("mediaSource"):
        ms.update(copy.deepcopy(override["mediaSource"]))
    if kind == "channel" and request.get("AutoOpenLiveStream") is True and not ms.get("LiveStreamId"):
        open_live_stream(state, item, ms, play_session_id)
    mode = override.get("mode", "auto")
    if mode == "transcode":
        request = dict(request, EnableDirectPlay=False, EnableDirectStream=False)
    ok = True
    if mode != "direct":
        ok = apply_profile(ms["Id"] if kind == "recording" else item["id"], ms, request,
                           play_session_id, token, version, media_type)
    result = {"MediaSources": [_reorder(ms)]}
    if ok:
        result["PlaySessionId"] = play_session_id
    else:
        result["ErrorCode"] = "NoCompatibleStream"
    return result
