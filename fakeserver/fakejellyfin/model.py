# SPDX-License-Identifier: GPL-2.0-or-later
"""The fake server's records. Plain dicts for most things; programmes use a slotted class because
generated guides can hold hundreds of thousands of them."""

FLAG_NAMES = ("Premiere", "Repeat", "New", "Movie", "Series", "Sports", "News", "Kids", "Live")


class Programme:
    __slots__ = ("id", "channelId", "name", "start", "end", "overview", "episodeTitle", "genres",
                 "flags", "season", "episode", "year", "officialRating", "communityRating",
                 "premiereDate", "imageTag", "seriesId", "externalId", "dateCreated")

    def __init__(self, id=None, channelId=None, name=None, start=None, end=None, overview=None,
                 episodeTitle=None, genres=(), flags=frozenset(), season=None, episode=None, year=None,
                 officialRating=None, communityRating=None, premiereDate=None, imageTag=None, seriesId=None,
                 externalId=None, dateCreated=None):
        self.id = id
        self.channelId = channelId
        self.name = name
        self.start = start
        self.end = end
        self.overview = overview
        self.episodeTitle = episodeTitle
        self.genres = genres
        self.flags = flags
        self.season = season
        self.episode = episode
        self.year = year
        self.officialRating = officialRating
        self.communityRating = communityRating
        self.premiereDate = premiereDate
        self.imageTag = imageTag
        self.seriesId = seriesId
        self.externalId = externalId
        self.dateCreated = dateCreated

    def has(self, flag):
        return flag in self.flags

    @property
    def is_repeat(self):
        return "Repeat" in self.flags and "New" not in self.flags

    def as_dict(self):
        return {name: getattr(self, name) for name in self.__slots__}


# Field names (ItemFields) the fake server understands on items. Others are accepted and ignored,
# like the server does with names it does not know.
ALL_PROGRAMME_FIELDS = frozenset({
    "Overview", "ChannelInfo", "ChannelImage", "Genres", "DateCreated", "ProviderIds", "People",
    "Studios", "Tags", "Etag", "SortName", "ExternalUrls", "Taglines", "RemoteTrailers",
    "PrimaryImageAspectRatio", "DisplayPreferencesId", "CanDelete", "CanDownload", "ParentId",
    "Width", "Height", "LocalTrailerCount", "SpecialFeatureCount",
})

# BaseItemDto members in the order the server writes them (the schema's declaration order),
# restricted to the members this fake ever writes.
BASE_ITEM_ORDER = [
    "Name", "ServerId", "Id", "Etag", "DateCreated", "CanDelete", "CanDownload", "Container",
    "SortName", "PremiereDate", "ExternalUrls", "Path", "OfficialRating", "ChannelId", "ChannelName",
    "Overview", "Taglines", "Genres", "CommunityRating", "RunTimeTicks", "PlayAccess",
    "ProductionYear", "Number", "ChannelNumber", "IndexNumber", "ParentIndexNumber",
    "RemoteTrailers", "ProviderIds", "IsFolder", "ParentId", "Type", "People", "Studios",
    "GenreItems", "LocalTrailerCount", "UserData", "SeriesName", "SeriesId", "SeasonId",
    "SpecialFeatureCount", "DisplayPreferencesId", "Status", "Tags", "PrimaryImageAspectRatio",
    "SeriesPrimaryImageTag", "SeasonName", "VideoType", "ImageTags", "BackdropImageTags",
    "ImageBlurHashes", "LocationType", "MediaType", "EndDate", "LockedFields", "LockData",
    "Width", "Height", "SeriesTimerId", "ProgramId", "ChannelPrimaryImageTag", "StartDate",
    "CompletionPercentage", "IsRepeat", "EpisodeTitle", "ChannelType", "IsMovie", "IsSports",
    "IsSeries", "IsLive", "IsNews", "IsKids", "IsPremiere", "TimerId", "CurrentProgram",
]
_ORDER_INDEX = {name: i for i, name in enumerate(BASE_ITEM_ORDER)}


def ordered_item(d):
    return dict(sorted(d.items(), key=lambda kv: _ORDER_INDEX[kv[0]]))


def put(d, key, value):
    """Sets a member unless the value is None (the server omits null members)."""
    if value is not None:
        d[key] = value
