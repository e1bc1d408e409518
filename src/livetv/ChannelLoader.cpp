// SPDX-License-Identifier: GPL-2.0-or-later
// Channel loading: the server's Live TV channel list, decorated from the reference playlist.
#include "livetv/ChannelLoader.h"

#include "catchup/ChannelCatchup.h"
#include "channels/ChannelGroups.h"
#include "channels/Channels.h"
#include "channels/M3UParser.h"
#include "jellyfin/JellyfinClient.h"
#include "jellyfin/QueryResult.h"
#include "settings/InstanceSettings.h"
#include "utilities/InputStreams.h"
#include "utilities/Logger.h"
#include "utilities/Numbers.h"
#include "utilities/StopCheck.h"
#include "utilities/WebUtils.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace orvane::livetv
{

using channels::ChannelGroups;
using channels::M3UChannelInfo;
using channels::M3UParser;
using data::CatchupMode;
using jellyfin::JellyfinClient;
using jellyfin::QueryResult;
using settings::InstanceSettings;
using utilities::Logger;
using utilities::WebUtils;

namespace
{

const char* const DEFAULT_GROUP_NAME = "Jellyfin";
// The most channels one load asks for (and takes).
constexpr int CHANNEL_LIMIT = 10000;

// Playlists written for the Tempo input stream play with FFmpeg Direct, which reads the same
// properties.
std::pair<std::string, std::string> RewriteTempoProperty(std::string_view name,
                                                         std::string_view value)
{
  const std::string_view tempo = utilities::inputstreams::TEMPO;
  if (name == "inputstream" && value == tempo)
    return {std::string(name), utilities::inputstreams::FFMPEGDIRECT};
  if (name.size() > tempo.size() + 1 && name.substr(0, tempo.size()) == tempo &&
      name[tempo.size()] == '.')
    return {utilities::inputstreams::FFMPEGDIRECT + std::string(name.substr(tempo.size())),
            std::string(value)};
  return {std::string(name), std::string(value)};
}

// "7.1" gives 7 and 1; "12" gives 12 and 0; text without leading digits gives 0.
void ApplyChannelNumber(const std::string& number, data::Channel& channel)
{
  const size_t dot = number.find('.');
  if (dot == std::string::npos)
  {
    channel.channelNumber = utilities::LeadingInteger(number);
    return;
  }
  channel.channelNumber = utilities::LeadingInteger(number.substr(0, dot));
  channel.subChannelNumber = utilities::LeadingInteger(number.substr(dot + 1));
}

void MarkFailed(channels::Channels& channels, channels::ChannelGroups& channelGroups)
{
  channels.SetChannelsLoadFailed(true);
  channelGroups.SetChannelGroupsLoadFailed(true);
}

bool Stopped(channels::Channels& channels, channels::ChannelGroups& channelGroups)
{
  Logger::Log(utilities::LEVEL_DEBUG, "%s - Loading channels stopped", "LoadChannelsInternal");
  MarkFailed(channels, channelGroups);
  return false;
}

// The channel list, split into its items; null when it could not be had (the request logged why).
std::unique_ptr<QueryResult> RequestChannelList(JellyfinClient& current)
{
  // Read item by item: the list of a large line-up, parsed whole, takes several times its text.
  jellyfin::Response response = current.Send(jellyfin::Request::Get(
      "/LiveTv/Channels?UserId=" + WebUtils::UrlEncode(current.GetUserId()) +
          "&EnableImages=true&SortBy=SortName&Limit=" + std::to_string(CHANNEL_LIMIT),
      jellyfin::Expect::ITEMS));
  return std::move(response.items);
}

// How many of the list's items a load takes. A server that sends more than asked for gets no
// more channels than asked for: each one costs the add-on far more than its text.
size_t ChannelsToLoad(const QueryResult& list)
{
  const int itemCount = static_cast<int>(std::min<size_t>(list.ItemCount(), CHANNEL_LIMIT));
  const int totalCount = list.TotalRecordCount();
  if (itemCount < totalCount)
    Logger::Log(utilities::LEVEL_WARNING,
                "%s - Channel list truncated by the request limit: server has %d channels, "
                "fetched %d",
                "LoadChannelsInternal", totalCount, itemCount);
  return static_cast<size_t>(itemCount);
}

// The default group, which has every channel of a load.
int AddDefaultGroup(ChannelGroups& channelGroups)
{
  data::ChannelGroup defaultGroup;
  defaultGroup.groupName = DEFAULT_GROUP_NAME;
  return channelGroups.AddChannelGroup(defaultGroup);
}

// The reference playlist's groups that a load's channels are in, made once the channels are
// known: only the groups that get channels, at most MAX_GROUPS of them and MAX_GROUPS_PER_CHANNEL
// for a channel, far more than any provider's playlist has. A playlist of a million groups, or of
// an entry in a hundred thousand, then costs Kodi and the add-on what a real one does.
class PlaylistGroups
{
public:
  static constexpr size_t MAX_GROUPS = 10000;
  static constexpr size_t MAX_GROUPS_PER_CHANNEL = 100;

  // The channel at index joins the playlist's groups (positions in the playlist's group list).
  void Join(int index, const channels::ValueRun<uint32_t>& groups)
  {
    const size_t count = std::min(groups.size(), MAX_GROUPS_PER_CHANNEL);
    for (size_t i = 0; i < count; ++i)
      joins.push_back({index, groups[i]});
  }

  // Makes the groups that channels joined, in the playlist's order, and adds their members in
  // the order the channels were added. A playlist group named like the default group is the
  // default group, which has the channel already. False when a stop ended it.
  bool AddTo(const M3UParser& playlist, int defaultGroup, ChannelGroups& channelGroups,
             utilities::StopCheck& stopCheck)
  {
    // Positions in the playlist's list follow its order, so the joined ones sorted do too.
    std::vector<uint32_t> joined;
    joined.reserve(joins.size());
    for (const Membership& join : joins)
      joined.push_back(join.group);
    std::sort(joined.begin(), joined.end());
    joined.erase(std::unique(joined.begin(), joined.end()), joined.end());
    if (joined.size() > MAX_GROUPS)
    {
      Logger::Log(utilities::LEVEL_WARNING,
                  "%s - Channels are in %zu of the reference playlist's groups; only the first "
                  "%zu are kept",
                  "LoadChannelsInternal", joined.size(), MAX_GROUPS);
      joined.resize(MAX_GROUPS);
    }
    std::vector<int> ids(joined.size());
    for (size_t i = 0; i < joined.size(); ++i)
    {
      if (stopCheck.Raised())
        return false;
      data::ChannelGroup group;
      group.groupName = std::string(playlist.GetGroups()[joined[i]]);
      ids[i] = channelGroups.AddChannelGroup(group);
    }
    for (const Membership& join : joins)
    {
      if (stopCheck.Raised())
        return false;
      const auto found = std::lower_bound(joined.begin(), joined.end(), join.group);
      if (found == joined.end() || *found != join.group)
        continue;
      const int id = ids[static_cast<size_t>(found - joined.begin())];
      if (id != defaultGroup)
        channelGroups.GetChannelGroup(id)->AddMemberChannelIndex(join.index);
    }
    return true;
  }

private:
  struct Membership
  {
    int index;
    uint32_t group;
  };
  std::vector<Membership> joins; // in the order the channels were added
};

// The channel an item of the list describes; one without a number of its own is numbered by
// its position in the list.
data::Channel ChannelOfItem(const Json::Value& item, const std::string& id, int uid, int position,
                            const JellyfinClient& current,
                            std::shared_ptr<InstanceSettings> settings)
{
  data::Channel channel(std::move(settings));
  channel.uniqueId = uid;
  channel.channelName = item.get("Name", "").asString();
  const std::string channelNumber = item.get("ChannelNumber", "").asString();
  if (!channelNumber.empty())
    ApplyChannelNumber(channelNumber, channel);
  else
    channel.channelNumber = position;
  channel.jellyfinChannelId = id;
  const Json::Value& imageTags = item["ImageTags"];
  if (imageTags.isObject() && imageTags.isMember("Primary"))
    channel.iconPath = current.BuildImageUrl(id, imageTags["Primary"].asString());
  channel.SetStreamURL(current.GetBaseUrl() + "/LiveTv/Channels/" + id);
  return channel;
}

// Catch-up plays the entry's own stream, so an entry without a URL has none.
void SetUpCatchup(const M3UChannelInfo& entry, const InstanceSettings& settings,
                  data::Channel& channel)
{
  const bool allowed = settings.GetCatchupEnabled() && settings.GetReferencePlaylistEnabled();
  if (!allowed || !entry.hasCatchup || entry.url.empty())
    return;
  channel.hasCatchup = true;
  channel.catchupMode = static_cast<CatchupMode>(entry.catchupMode);
  channel.SetCatchupDays(entry.catchupDays > 0 ? entry.catchupDays : settings.GetCatchupDays());
  if (!entry.catchupSource.empty())
    channel.catchupSource = std::string(entry.catchupSource);
  if (entry.catchupCorrection != 0)
    channel.catchupCorrectionSeconds = static_cast<int>(entry.catchupCorrection * 3600);
  catchup::ConfigureCatchupMode(channel);
}

void CopyProperties(const M3UChannelInfo& entry, data::Channel& channel)
{
  for (const auto& [propertyName, value] : entry.kodiProps)
  {
    const auto [rewrittenName, rewrittenValue] = RewriteTempoProperty(propertyName, value);
    channel.AddProperty(rewrittenName, rewrittenValue);
  }
  for (const auto& [propertyName, value] : entry.nivraProps)
    channel.AddProperty(std::string(propertyName), std::string(value));
}

// What the reference playlist's entry of the same name adds to a channel: its stream, catch-up,
// properties and logo.
void MergePlaylistEntry(const M3UChannelInfo& entry, const InstanceSettings& settings,
                        data::Channel& channel)
{
  if (!entry.url.empty())
    channel.playlistStreamUrl = std::string(entry.url);
  SetUpCatchup(entry, settings, channel);
  CopyProperties(entry, channel);
  if (!entry.tvgLogo.empty())
    channel.iconPath = std::string(entry.tvgLogo);
}

// Decorates the channels of one load from the reference playlist's entries of the same names,
// when a reference playlist is set and could be parsed, puts them in its groups, and counts the
// channels it found.
class PlaylistDecorator
{
public:
  // Parses the playlist.
  PlaylistDecorator(std::shared_ptr<InstanceSettings> instanceSettings,
                    const utilities::StopSignal* stop)
      : settings(std::move(instanceSettings)), playlist(settings, stop),
        parsed(settings->GetReferencePlaylistEnabled() &&
               !settings->GetReferencePlaylistLocation().empty() && playlist.Parse())
  {
  }

  // The channel takes what its entry adds; the entry, or null when it has none.
  const M3UChannelInfo* Decorate(data::Channel& channel)
  {
    const M3UChannelInfo* entry = parsed ? playlist.GetChannelInfo(channel.channelName) : nullptr;
    if (entry)
    {
      MergePlaylistEntry(*entry, *settings, channel);
      ++matched;
    }
    return entry;
  }
  // The channel added at index joins the groups of its entry.
  void JoinGroups(int index, const M3UChannelInfo& entry) { groups.Join(index, entry.groups); }

  // Makes the groups the added channels joined; false when a stop ended it.
  bool AddGroups(int defaultGroup, ChannelGroups& channelGroups, utilities::StopCheck& stopCheck)
  {
    return groups.AddTo(playlist, defaultGroup, channelGroups, stopCheck);
  }

  int Matched() const { return matched; }

private:
  std::shared_ptr<InstanceSettings> settings;
  M3UParser playlist;
  const bool parsed;
  PlaylistGroups groups;
  int matched = 0;
};

// The channels a load added, by id and by uid, and what the guide loads for them.
struct LoadedChannels
{
  std::map<std::string, int> uidsById;
  std::map<int, std::string> idsByUid;
  std::vector<GuideChannel> guideChannels;

  void Add(int uid, const std::string& id)
  {
    uidsById[id] = uid;
    idsByUid[uid] = id;
    guideChannels.push_back({uid, id});
  }
};

} // namespace

ChannelLoader::ChannelLoader(std::shared_ptr<jellyfin::JellyfinClient> newClient,
                             std::shared_ptr<settings::InstanceSettings> instanceSettings,
                             std::shared_ptr<const utilities::Clock> clock, GuideLimits guideLimits)
    : settings(std::move(instanceSettings)), uids(settings ? settings->GetUserPath() : ""),
      guide(client, std::move(clock), guideLimits)
{
  client.SetClient(std::move(newClient));
}

void ChannelLoader::SetClient(std::shared_ptr<jellyfin::JellyfinClient> newClient)
{
  client.SetClient(std::move(newClient));
}

void ChannelLoader::SetServerId(const std::string& id)
{
  sync::MutexLock lock(mutex);
  serverId = id;
}

std::string ChannelLoader::ServerId(jellyfin::JellyfinClient& current)
{
  {
    sync::MutexLock lock(mutex);
    if (!serverId.empty())
      return serverId;
  }
  jellyfin::ServerInfo info;
  if (current.FetchServerInfo(info) != jellyfin::Failure::NONE)
    return "";
  SetServerId(info.id);
  return info.id;
}

int ChannelLoader::ChannelUidFor(const std::string& channelId) const
{
  sync::MutexLock lock(mutex);
  if (serverId.empty())
    return 0;
  const auto loaded = channelUidsByJellyfinId.find(channelId);
  return loaded != channelUidsByJellyfinId.end() ? loaded->second
                                                 : uids.UidFor(serverId, channelId);
}

PVR_ERROR ChannelLoader::LoadEpg(int channelUid, time_t start, time_t end,
                                 kodi::addon::PVREPGTagsResultSet& results)
{
  try
  {
    return guide.Load(channelUid, start, end, results);
  }
  catch (const std::exception& e)
  {
    Logger::Log(utilities::LEVEL_ERROR, "%s - Exception parsing EPG data: %s", __func__, e.what());
    return PVR_ERROR_SERVER_ERROR;
  }
}

bool ChannelLoader::LoadChannels(channels::Channels& channels,
                                 channels::ChannelGroups& channelGroups)
{
  try
  {
    return LoadChannelsInternal(channels, channelGroups);
  }
  catch (const std::exception& e)
  {
    Logger::Log(utilities::LEVEL_ERROR, "%s - Exception parsing channel data: %s", __func__,
                e.what());
    MarkFailed(channels, channelGroups);
    return false;
  }
}

bool ChannelLoader::LoadChannelsInternal(channels::Channels& channels,
                                         channels::ChannelGroups& channelGroups)
{
  Logger::Log(utilities::LEVEL_INFO, "%s - Loading channels from Jellyfin", __func__);
  const std::shared_ptr<jellyfin::JellyfinClient> current = client.Get();
  if (!current)
  {
    MarkFailed(channels, channelGroups);
    return false;
  }
  // Uids made from anything else would change under Kodi's favourites and hidden flags.
  const std::string server = ServerId(*current);
  if (server.empty())
  {
    Logger::Log(utilities::LEVEL_ERROR,
                "%s - The server's id is unknown; channels are not loaded without it", __func__);
    MarkFailed(channels, channelGroups);
    return false;
  }

  const std::unique_ptr<QueryResult> list = RequestChannelList(*current);
  if (!list)
  {
    Logger::Log(utilities::LEVEL_WARNING, "%s - Failed to load channels from Jellyfin", __func__);
    MarkFailed(channels, channelGroups);
    return false;
  }
  const size_t itemCount = ChannelsToLoad(*list);
  if (itemCount == 0)
  {
    Logger::Log(utilities::LEVEL_WARNING, "%s - No channels returned from Jellyfin", __func__);
    return true;
  }

  // A stop (the instance's end) abandons the load wherever it is: its collections are not used.
  utilities::StopCheck stopCheck(current->GetStopSignal());
  const int defaultGroup = AddDefaultGroup(channelGroups);
  PlaylistDecorator decorator(settings, current->GetStopSignal());
  LoadedChannels loaded;
  Json::Value item;
  std::string errors;
  for (size_t i = 0; i < itemCount; ++i)
  {
    // Each item is a parse of its own, worth asking the signal for.
    if (current->GetStopSignal() && current->GetStopSignal()->IsRaised())
      return Stopped(channels, channelGroups);
    if (!list->Item(i, item, errors))
    {
      Logger::Log(utilities::LEVEL_ERROR, "%s - Exception parsing channel data: %s", __func__,
                  errors.c_str());
      MarkFailed(channels, channelGroups);
      return false;
    }
    const std::string id = item.isObject() ? item.get("Id", "").asString() : "";
    // Without its id a channel could never be played.
    if (id.empty())
      continue;
    int uid;
    {
      sync::MutexLock lock(mutex);
      uid = uids.Assign(server, id, loaded.idsByUid, jellyfinIdsByChannelUid);
    }
    data::Channel channel =
        ChannelOfItem(item, id, uid, static_cast<int>(i) + 1, *current, settings);
    const M3UChannelInfo* entry = decorator.Decorate(channel);
    std::vector<int> groupIds = {defaultGroup};
    const int index = channels.GetChannelsAmount();
    if (channels.AddChannel(channel, groupIds, channelGroups, true))
    {
      if (entry)
        decorator.JoinGroups(index, *entry);
      loaded.Add(channel.uniqueId, id);
      Logger::Log(utilities::LEVEL_DEBUG,
                  "%s - Added channel '%s' (uid=%d, jellyfinId=%s, playlist groups=%zu)", __func__,
                  channel.channelName.c_str(), channel.uniqueId, id.c_str(),
                  entry ? entry->groups.size() : 0);
    }
  }
  if (!decorator.AddGroups(defaultGroup, channelGroups, stopCheck))
    return Stopped(channels, channelGroups);

  {
    sync::MutexLock lock(mutex);
    channelUidsByJellyfinId.swap(loaded.uidsById);
    jellyfinIdsByChannelUid.swap(loaded.idsByUid);
    uids.Save();
  }
  guide.SetChannels(std::move(loaded.guideChannels));
  channelGroups.RemoveEmptyGroups();
  Logger::Log(utilities::LEVEL_INFO,
              "%s - Loaded %d channels from Jellyfin (%d matched in reference playlist)", __func__,
              static_cast<int>(itemCount), decorator.Matched());
  return true;
}

std::string ChannelLoader::GetJellyfinId(int channelUid) const
{
  sync::MutexLock lock(mutex);
  const auto it = jellyfinIdsByChannelUid.find(channelUid);
  return it == jellyfinIdsByChannelUid.end() ? "" : it->second;
}

int ChannelLoader::GetChannelUid(const std::string& id) const
{
  sync::MutexLock lock(mutex);
  const auto it = channelUidsByJellyfinId.find(id);
  return it == channelUidsByJellyfinId.end() ? 0 : it->second;
}

} // namespace orvane::livetv
