# SPDX-License-Identifier: GPL-2.0-or-later
"""Builds the server's JSON objects (DTOs) from the fake server's records.

Every builder returns members in the server's order, omits members whose value is null, and
writes dates, ids and ticks in the server's formats."""

from .model import ALL_PROGRAMME_FIELDS, ordered_item, put
from .state import DAYS
from .util import EMPTY_GUID, MIN_DATE, dashed, format_date, stable_guid, to_ticks


class ItemOptions:
    """What a query asked for: fields, images, user data, current programme."""

    def __init__(self, fields=(), enable_images=True, image_type_limit=None, enable_image_types=None,
                 user=None, enable_user_data=True, add_current_program=True):
        self.fields = set(fields)
        self.images = enable_images and image_type_limit != 0 and (
            enable_image_types is None or "Primary" in enable_image_types)
        self.enable_images = enable_images
        self.user = user
        self.user_data = user is not None and enable_user_data
        self.add_current_program = add_current_program


def _images(d, opts, tag, blur_hash=None):
    if opts.enable_images:
        d["ImageTags"] = {"Primary": tag} if (tag and opts.images) else {}
        d["BackdropImageTags"] = []
    d["ImageBlurHashes"] = {"Primary": {tag: blur_hash}} if (tag and blur_hash and opts.images) else {}


# ---------------------------------------------------------------- user data

def user_data_key(state, kind, item):
    if kind == "channel":
        return "TvChannel-" + item["name"]
    if kind == "programme":
        if item.has("Series") and item.episodeTitle:
            return "Program-" + item.name + item.episodeTitle
        return dashed(item.id)
    if kind == "recording" and item.get("seriesId") and not item.get("inProgress") \
            and item.get("season") is not None and item.get("episode") is not None:
        return f"{dashed(item['seriesId'])}{item['season']:03d}{item['episode']:03d}"
    return dashed(item["id"] if isinstance(item, dict) else item.id)


def user_data(state, user, kind, item, runtime_ticks=None):
    item_id = item["id"] if isinstance(item, dict) else item.id
    data = state.userdata.get((user["id"], item_id), {})
    d = {}
    put(d, "Rating", data.get("rating"))
    position = data.get("playbackPositionTicks", 0)
    if position > 0 and runtime_ticks and runtime_ticks > 0:
        d["PlayedPercentage"] = position / runtime_ticks * 100
    d["PlaybackPositionTicks"] = position
    d["PlayCount"] = data.get("playCount", 0)
    d["IsFavorite"] = data.get("isFavorite", False)
    put(d, "Likes", data.get("likes"))
    put(d, "LastPlayedDate", format_date(data.get("lastPlayedDate")))
    d["Played"] = data.get("played", False)
    d["Key"] = user_data_key(state, kind, item)
    d["ItemId"] = item_id
    return d


# ---------------------------------------------------------------- channels and programmes

def channel(state, ch, opts, now):
    d = {
        "Name": ch["name"],
        "ServerId": state.server["id"],
        "Id": ch["id"],
        "ChannelId": None,
        "IsFolder": False,
        "Type": "TvChannel",
        "LocationType": "Remote",
        "MediaType": "Audio" if ch["type"] == "Radio" else "Video",
        "ChannelType": ch["type"],
    }
    put(d, "Number", ch.get("number"))
    put(d, "ChannelNumber", ch.get("number"))
    if "DateCreated" in opts.fields:
        put(d, "DateCreated", format_date(ch.get("dateCreated")))
    if "Overview" in opts.fields:
        put(d, "Overview", ch.get("overview"))
    if "SortName" in opts.fields:
        d["SortName"] = state.channel_sort_name(ch)
    if opts.user_data:
        d["UserData"] = user_data(state, opts.user, "channel", ch)
    _images(d, opts, ch.get("imageTag"), ch.get("blurHash"))
    if opts.add_current_program:
        current = state.current_programme(ch["id"], now)
        if current is not None:
            d["CurrentProgram"] = programme(state, current, opts)
    return ordered_item(d)


def programme(state, p, opts, full=False):
    """A programme item. `full` is the form inside a timer: every field, no user data."""
    ch = state.channels.get(p.channelId)
    fields = ALL_PROGRAMME_FIELDS if full else opts.fields
    runtime = to_ticks(p.end - p.start)
    d = {
        "Name": p.name,
        "ServerId": state.server["id"],
        "Id": p.id,
        "ChannelId": p.channelId,
        "RunTimeTicks": runtime,
        "Type": "Program",
        "StartDate": format_date(p.start),
        "EndDate": format_date(p.end),
        "MediaType": "Unknown",
    }
    put(d, "PremiereDate", format_date(p.premiereDate))
    put(d, "OfficialRating", p.officialRating)
    put(d, "CommunityRating", p.communityRating)
    put(d, "ProductionYear", p.year)
    put(d, "IndexNumber", p.episode)
    put(d, "ParentIndexNumber", p.season)
    put(d, "EpisodeTitle", p.episodeTitle)
    for flag, member in (("Movie", "IsMovie"), ("Sports", "IsSports"), ("Series", "IsSeries"),
                         ("Live", "IsLive"), ("News", "IsNews"), ("Kids", "IsKids"),
                         ("Premiere", "IsPremiere")):
        if p.has(flag):
            d[member] = True
    if p.is_repeat:
        d["IsRepeat"] = True
    if "ChannelInfo" in fields and ch is not None:
        d["ChannelName"] = ch["name"]
        put(d, "ChannelNumber", ch.get("number"))
        d["MediaType"] = "Audio" if ch["type"] == "Radio" else "Video"
    if "ChannelImage" in fields and ch is not None:
        put(d, "ChannelPrimaryImageTag", ch.get("imageTag"))
    if "Overview" in fields:
        put(d, "Overview", p.overview)
    if "Genres" in fields:
        d["Genres"] = list(p.genres)
        d["GenreItems"] = [{"Name": g, "Id": stable_guid("genre", g)} for g in p.genres]
    if "DateCreated" in fields:
        put(d, "DateCreated", format_date(p.dateCreated))
    if "ProviderIds" in fields:
        d["ProviderIds"] = {}
    if "People" in fields:
        d["People"] = []
    if "Studios" in fields:
        d["Studios"] = []
    if "Tags" in fields:
        d["Tags"] = [f for f in ("Live", "News", "Premiere", "Series", "Movie", "Sports", "Kids") if p.has(f)]
    if full:
        d.update({
            "Etag": stable_guid("etag", p.id), "CanDelete": False, "CanDownload": False,
            "SortName": p.name.lower(), "ExternalUrls": [], "Taglines": [], "PlayAccess": "Full",
            "RemoteTrailers": [], "ParentId": p.channelId, "LocalTrailerCount": 0,
            "SpecialFeatureCount": 0, "DisplayPreferencesId": stable_guid("displayprefs", p.id),
            "LockedFields": [], "LockData": False,
        })
        if p.imageTag:
            d["PrimaryImageAspectRatio"] = 1.7777777777777777
            d["Width"] = 1280
            d["Height"] = 720
    elif opts.user_data:
        d["UserData"] = user_data(state, opts.user, "programme", p, runtime)
    _images(d, ItemOptions() if full else opts, p.imageTag)
    timer = state.timer_for_programme(p.id)
    if timer is not None:
        if timer["status"] not in ("Cancelled", "Error"):
            d["TimerId"] = timer["id"]
            d["Status"] = timer["status"]
        put(d, "SeriesTimerId", timer.get("seriesTimerId"))
    elif p.seriesId:
        st = state.series_timer_for_series(p.seriesId)
        if st is not None:
            d["SeriesTimerId"] = st["id"]
    return ordered_item(d)


# ---------------------------------------------------------------- recordings

def recording(state, r, opts, now):
    d = {
        "Name": r["name"],
        "ServerId": state.server["id"],
        "Id": r["id"],
        "Container": r.get("container", "ts"),
        "ChannelId": None,
        "IsFolder": False,
        "Type": r["type"],
        "VideoType": "VideoFile",
        "LocationType": "FileSystem",
        "MediaType": "Video",
    }
    if "DateCreated" in opts.fields:
        put(d, "DateCreated", format_date(r.get("dateCreated")))
    if "Overview" in opts.fields:
        put(d, "Overview", r.get("overview"))
    if "Genres" in opts.fields:
        d["Genres"] = list(r.get("genres") or [])
    runtime = r.get("runTimeTicks")
    if r.get("inProgress"):
        ch = state.channels.get(r.get("channelId")) or {}
        d["Type"] = "Recording"
        d["CanDownload"] = False
        if r.get("seriesName"):
            d["Name"] = r["seriesName"]
            put(d, "EpisodeTitle", r.get("episodeTitle") or r["name"])
        else:
            put(d, "EpisodeTitle", r.get("episodeTitle"))
        put(d, "ChannelName", ch.get("name"))
        put(d, "ChannelPrimaryImageTag", ch.get("imageTag"))
        d["StartDate"] = format_date(r["start"])
        d["EndDate"] = format_date(r["end"])
        d["Status"] = "InProgress"
        put(d, "TimerId", r.get("timerId"))
        put(d, "SeriesTimerId", r.get("seriesTimerId"))
        total = (r["end"] - r["start"]).total_seconds()
        elapsed = max(0.0, (now - r["start"]).total_seconds())
        d["CompletionPercentage"] = min(100.0, elapsed / total * 100) if total > 0 else 0.0
        flags = set(r.get("flags") or ())
        d["IsRepeat"] = "Repeat" in flags and "New" not in flags
        for flag, member in (("Movie", "IsMovie"), ("Sports", "IsSports"), ("Series", "IsSeries"),
                             ("Live", "IsLive"), ("News", "IsNews"), ("Kids", "IsKids"),
                             ("Premiere", "IsPremiere")):
            d[member] = flag in flags
        runtime = None
    else:
        put(d, "PremiereDate", format_date(r.get("premiereDate")))
        put(d, "RunTimeTicks", runtime)
        put(d, "ProductionYear", r.get("year"))
        put(d, "OfficialRating", r.get("officialRating"))
        if r["type"] == "Episode":
            put(d, "IndexNumber", r.get("episode"))
            put(d, "ParentIndexNumber", r.get("season"))
            put(d, "SeriesName", r.get("seriesName"))
            put(d, "SeriesId", r.get("seriesId"))
            put(d, "SeasonId", r.get("seasonId"))
            put(d, "SeasonName", r.get("seasonName"))
            if opts.images:
                put(d, "SeriesPrimaryImageTag", r.get("seriesImageTag"))
    if opts.user_data:
        d["UserData"] = user_data(state, opts.user, "recording", r, runtime)
    _images(d, opts, r.get("imageTag"))
    return ordered_item(d)


# ---------------------------------------------------------------- timers

def timer(state, t):
    ch = state.channels.get(t["channelId"]) or {}
    d = {
        "Id": t["id"], "Type": "Timer", "ServerId": state.server["id"],
        "ExternalId": t.get("externalId"),
        "ChannelId": t["channelId"] or EMPTY_GUID,
        "ExternalChannelId": ch.get("externalId"),
        "ChannelName": ch.get("name"),
        "ChannelPrimaryImageTag": ch.get("imageTag"),
        "ProgramId": t.get("programId"),
        "ExternalProgramId": t.get("externalProgramId"),
        "Name": t.get("name"), "Overview": t.get("overview"),
        "StartDate": format_date(t["start"]), "EndDate": format_date(t["end"]),
        "ServiceName": "Emby", "Priority": t.get("priority", 0),
        "PrePaddingSeconds": t.get("prePaddingSeconds", 0),
        "PostPaddingSeconds": t.get("postPaddingSeconds", 0),
        "IsPrePaddingRequired": t.get("isPrePaddingRequired", False),
        "IsPostPaddingRequired": t.get("isPostPaddingRequired", False),
        "KeepUntil": t.get("keepUntil", "UntilDeleted"),
        "Status": t["status"],
        "SeriesTimerId": t.get("seriesTimerId"),
        "ExternalSeriesTimerId": None,
        "RunTimeTicks": to_ticks(t["end"] - t["start"]),
    }
    if t.get("seriesTimerId"):
        st = state.series_timers.get(t["seriesTimerId"])
        if st:
            d["ExternalSeriesTimerId"] = st.get("externalId")
    p = state.programmes.get(t.get("programId")) if t.get("programId") else None
    if p is not None:
        d["ProgramInfo"] = programme(state, p, None, full=True)
    return {k: v for k, v in d.items() if v is not None}


def day_pattern(days):
    s = set(days)
    if len(s) == 7:
        return "Daily"
    if s == {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday"}:
        return "Weekdays"
    if s == {"Saturday", "Sunday"}:
        return "Weekends"
    return None


def series_timer(state, st, defaults=False):
    ch = state.channels.get(st.get("channelId")) or {}
    days = [day for day in DAYS if day in st.get("days", DAYS)]
    d = {
        "Id": None if defaults else st["id"], "Type": "SeriesTimer", "ServerId": state.server["id"],
        "ExternalId": None if defaults else st.get("externalId"),
        "ChannelId": st.get("channelId") or EMPTY_GUID,
        "ExternalChannelId": None if defaults else ch.get("externalId"),
        "ChannelName": ch.get("name"),
        "ProgramId": st.get("programId"), "ExternalProgramId": st.get("externalProgramId"),
        "Name": st.get("name"), "Overview": st.get("overview"),
        "StartDate": format_date(st["start"]), "EndDate": format_date(st["end"]),
        "ServiceName": "Emby", "Priority": st.get("priority", 0),
        "PrePaddingSeconds": st.get("prePaddingSeconds", 0),
        "PostPaddingSeconds": st.get("postPaddingSeconds", 0),
        "IsPrePaddingRequired": st.get("isPrePaddingRequired", False),
        "IsPostPaddingRequired": st.get("isPostPaddingRequired", False),
        "KeepUntil": st.get("keepUntil", "UntilDeleted"),
        "RecordAnyTime": st.get("recordAnyTime", True),
        "SkipEpisodesInLibrary": st.get("skipEpisodesInLibrary", st.get("recordNewOnly", True)),
        "RecordAnyChannel": st.get("recordAnyChannel", False),
        "KeepUpTo": st.get("keepUpTo", 0),
        "RecordNewOnly": st.get("recordNewOnly", True),
        "Days": days,
        "DayPattern": day_pattern(days),
        "ImageTags": {},
        "ParentPrimaryImageItemId": st.get("imageItemId"),
        "ParentPrimaryImageTag": st.get("imageTag"),
    }
    return {k: v for k, v in d.items() if v is not None}


# ---------------------------------------------------------------- users and sessions

def user(state, u):
    return {
        "Name": u["name"], "ServerId": state.server["id"], "Id": u["id"],
        "HasPassword": bool(u.get("password")), "HasConfiguredPassword": bool(u.get("password")),
        "HasConfiguredEasyPassword": False, "EnableAutoLogin": False,
        **({"LastLoginDate": format_date(u["lastLoginDate"])} if u.get("lastLoginDate") else {}),
        **({"LastActivityDate": format_date(u["lastActivityDate"])} if u.get("lastActivityDate") else {}),
        "Configuration": {
            "AudioLanguagePreference": "", "PlayDefaultAudioTrack": True,
            "SubtitleLanguagePreference": "", "DisplayMissingEpisodes": False, "GroupedFolders": [],
            "SubtitleMode": "Default", "DisplayCollectionsView": False, "EnableLocalPassword": False,
            "OrderedViews": [], "LatestItemsExcludes": [], "MyMediaExcludes": [],
            "HidePlayedInLatest": True, "RememberAudioSelections": True,
            "RememberSubtitleSelections": True, "EnableNextEpisodeAutoPlay": True,
            "CastReceiverId": "F007D354",
        },
        "Policy": {
            "IsAdministrator": u.get("administrator", False), "IsHidden": True,
            "EnableCollectionManagement": False, "EnableSubtitleManagement": False,
            "EnableLyricManagement": False, "IsDisabled": u.get("disabled", False),
            "BlockedTags": [], "AllowedTags": [], "EnableUserPreferenceAccess": True,
            "AccessSchedules": [], "BlockUnratedItems": [], "EnableRemoteControlOfOtherUsers": False,
            "EnableSharedDeviceControl": True, "EnableRemoteAccess": True,
            "EnableLiveTvManagement": u.get("liveTvManagement", True),
            "EnableLiveTvAccess": u.get("liveTvAccess", True), "EnableMediaPlayback": True,
            "EnableAudioPlaybackTranscoding": True, "EnableVideoPlaybackTranscoding": True,
            "EnablePlaybackRemuxing": True, "ForceRemoteSourceTranscoding": False,
            "EnableContentDeletion": u.get("contentDeletion", False),
            "EnableContentDeletionFromFolders": [], "EnableContentDownloading": True,
            "EnableSyncTranscoding": True, "EnableMediaConversion": True, "EnabledDevices": [],
            "EnableAllDevices": True, "EnabledChannels": [], "EnableAllChannels": True,
            "EnabledFolders": [], "EnableAllFolders": True, "InvalidLoginAttemptCount": 0,
            "LoginAttemptsBeforeLockout": -1, "MaxActiveSessions": 0, "EnablePublicSharing": True,
            "BlockedMediaFolders": [], "BlockedChannels": [], "RemoteClientBitrateLimit": 0,
            "AuthenticationProviderId": "Jellyfin.Server.Implementations.Users.DefaultAuthenticationProvider",
            "PasswordResetProviderId": "Jellyfin.Server.Implementations.Users.DefaultPasswordResetProvider",
            "SyncPlayAccess": "CreateAndJoinGroups",
        },
    }


def authentication_result(state, u, token, remote_address, now):
    session = {
        "PlayState": {"CanSeek": False, "IsPaused": False, "IsMuted": False,
                      "RepeatMode": "RepeatNone", "PlaybackOrder": "Default"},
        "AdditionalUsers": [],
        "Capabilities": {"PlayableMediaTypes": [], "SupportedCommands": [],
                         "SupportsMediaControl": False, "SupportsPersistentIdentifier": True},
        "RemoteEndPoint": remote_address,
        "PlayableMediaTypes": [],
        "Id": stable_guid("session", token["deviceId"], token["client"]),
        "UserId": u["id"], "UserName": u["name"], "Client": token["client"],
        "LastActivityDate": format_date(now),
        "LastPlaybackCheckIn": format_date(MIN_DATE),
        "DeviceName": token["device"], "DeviceId": token["deviceId"],
        "ApplicationVersion": token["version"], "IsActive": True,
        "SupportsMediaControl": False, "SupportsRemoteControl": False,
        "NowPlayingQueue": [], "NowPlayingQueueFullItems": [], "HasCustomDeviceName": False,
        "ServerId": state.server["id"], "SupportedCommands": [],
    }
    return {"User": user(state, u), "SessionInfo": session, "AccessToken": token["token"],
            "ServerId": state.server["id"]}


def quick_connect(req):
    return {
        "Authenticated": req["authenticated"], "Secret": req["secret"], "Code": req["code"],
        "DeviceId": req["deviceId"], "DeviceName": req["deviceName"], "AppName": req["appName"],
        "AppVersion": req["appVersion"], "DateAdded": format_date(req["dateAdded"]),
    }
