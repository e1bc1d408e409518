// SPDX-License-Identifier: GPL-2.0-or-later
// Channel loading: the server's Live TV channel list, decorated from the reference playlist.
#include "livetv/ChannelLoader.h"

#include "catchup/ChannelCatchup.h"
#include "channels/ChannelGroups.h"
#include "channels/Channels.h"
#include "channels/M3UParser.h"
#include "data/Uid.h"
#include "jellyfin/JellyfinClient.h"
#include "jellyfin/QueryResult.h"
#include "settings/InstanceSettings.h"
#include "utilities/InputStreams.h"
#include "utilities/Logger.h"
#include "utilities/Numbers.h"
#include "utilities/WebUtils.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace orvane::livetv
{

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

} // namespace

ChannelLoader::ChannelLoader(std::shared_ptr<jellyfin::JellyfinClient> newClient,
                             std::shared_ptr<settings::InstanceSettings> instanceSettings,
                             std::shared_ptr<const utilities::Clock> clock, GuideLimits guideLimits)
    : settings(std::move(instanceSettings)), guide(client, std::move(clock), guideLimits)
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
  if (!current.FetchServerInfo(info))
    return "";
  SetServerId(info.id);
  return info.id;
}

int ChannelLoader::ChannelUidFor(const std::string& channelId) const
{
  sync::MutexLock lock(mutex);
  return serverId.empty() ? 0 : data::GenerateChannelUid(serverId, channelId);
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

  // Read item by item: the list of a large line-up, parsed whole, takes several times its text.
  jellyfin::QueryResult answer;
  if (!current->SendQueryResult(
          "/LiveTv/Channels?UserId=" + WebUtils::UrlEncode(current->GetUserId()) +
              "&EnableImages=true&SortBy=SortName&Limit=" + std::to_string(CHANNEL_LIMIT),
          "", answer))
  {
    Logger::Log(utilities::LEVEL_WARNING, "%s - Failed to load channels from Jellyfin", __func__);
    MarkFailed(channels, channelGroups);
    return false;
  }

  // A server that sends more than asked for gets no more channels than asked for: each one
  // costs the add-on far more than its text.
  const int itemCount = static_cast<int>(std::min<size_t>(answer.ItemCount(), CHANNEL_LIMIT));
  const int totalCount = answer.TotalRecordCount();
  if (itemCount < totalCount)
    Logger::Log(utilities::LEVEL_WARNING,
                "%s - Channel list truncated by the request limit: server has %d channels, "
                "fetched %d",
                __func__, totalCount, itemCount);
  if (itemCount == 0)
  {
    Logger::Log(utilities::LEVEL_WARNING, "%s - No channels returned from Jellyfin", __func__);
    return true;
  }

  std::shared_ptr<settings::InstanceSettings> sharedSettings = settings;
  channels::M3UParser playlist(sharedSettings, current->GetStopSignal());
  const bool playlistParsed = settings->GetReferencePlaylistEnabled() &&
                              !settings->GetReferencePlaylistLocation().empty() && playlist.Parse();
  const bool catchupAllowed =
      settings->GetCatchupEnabled() && settings->GetReferencePlaylistEnabled();

  data::ChannelGroup defaultGroup;
  defaultGroup.groupName = DEFAULT_GROUP_NAME;
  const int defaultGroupId = channelGroups.AddChannelGroup(defaultGroup);

  std::map<std::string, int, std::less<>> groupIdsByName;
  if (playlistParsed)
  {
    for (const std::string& name : playlist.GetGroups())
    {
      data::ChannelGroup group;
      group.groupName = name;
      groupIdsByName[name] = channelGroups.AddChannelGroup(group);
    }
  }

  const std::string baseUrl = current->GetBaseUrl();
  std::map<std::string, int> uidsById;
  std::map<int, std::string> idsByUid;
  std::vector<GuideChannel> guideChannels;
  int position = 1;
  int matched = 0;
  Json::Value item;
  std::string errors;
  for (size_t i = 0; i < static_cast<size_t>(itemCount); ++i)
  {
    const int number = position++;
    if (!answer.Item(i, item, errors))
    {
      Logger::Log(utilities::LEVEL_ERROR, "%s - Exception parsing channel data: %s", __func__,
                  errors.c_str());
      MarkFailed(channels, channelGroups);
      return false;
    }
    if (!item.isObject())
      continue;
    const std::string id = item.get("Id", "").asString();
    // Without its id a channel could never be played.
    if (id.empty())
      continue;
    const std::string name = item.get("Name", "").asString();

    data::Channel channel(settings);
    channel.uniqueId = data::GenerateChannelUid(server, id);
    channel.channelName = name;
    const std::string channelNumber = item.get("ChannelNumber", "").asString();
    if (!channelNumber.empty())
      ApplyChannelNumber(channelNumber, channel);
    else
      channel.channelNumber = number;
    channel.jellyfinChannelId = id;
    const Json::Value& imageTags = item["ImageTags"];
    if (imageTags.isObject() && imageTags.isMember("Primary"))
      channel.iconPath = current->BuildImageUrl(id, imageTags["Primary"].asString());
    channel.SetStreamURL(baseUrl + "/LiveTv/Channels/" + id);

    std::vector<int> groupIds = {defaultGroupId};
    const channels::M3UChannelInfo* entry =
        playlistParsed ? playlist.GetChannelInfo(name) : nullptr;
    if (entry)
    {
      if (!entry->url.empty())
        channel.playlistStreamUrl = std::string(entry->url);
      if (catchupAllowed && entry->hasCatchup && !entry->url.empty())
      {
        channel.hasCatchup = true;
        channel.catchupMode = static_cast<data::CatchupMode>(entry->catchupMode);
        channel.SetCatchupDays(entry->catchupDays > 0 ? entry->catchupDays
                                                      : settings->GetCatchupDays());
        if (!entry->catchupSource.empty())
          channel.catchupSource = std::string(entry->catchupSource);
        if (entry->catchupCorrection != 0)
          channel.catchupCorrectionSeconds = static_cast<int>(entry->catchupCorrection * 3600);
        catchup::ConfigureCatchupMode(channel);
      }
      for (const auto& [propertyName, value] : entry->kodiProps)
      {
        const auto [rewrittenName, rewrittenValue] = RewriteTempoProperty(propertyName, value);
        channel.AddProperty(rewrittenName, rewrittenValue);
      }
      for (const auto& [propertyName, value] : entry->nivraProps)
        channel.AddProperty(std::string(propertyName), std::string(value));
      if (!entry->tvgLogo.empty())
        channel.iconPath = std::string(entry->tvgLogo);
      for (const std::string_view groupName : entry->groups)
      {
        // A playlist group named like the default group is the default group: the channel is
        // in it once.
        const auto group = groupIdsByName.find(groupName);
        if (group != groupIdsByName.end() &&
            std::find(groupIds.begin(), groupIds.end(), group->second) == groupIds.end())
          groupIds.push_back(group->second);
      }
      ++matched;
    }

    if (channels.AddChannel(channel, groupIds, channelGroups, true))
    {
      uidsById[id] = channel.uniqueId;
      idsByUid[channel.uniqueId] = id;
      guideChannels.push_back({channel.uniqueId, id});
      Logger::Log(utilities::LEVEL_DEBUG,
                  "%s - Added channel '%s' (uid=%d, jellyfinId=%s, groups=%zu)", __func__,
                  name.c_str(), channel.uniqueId, id.c_str(), groupIds.size());
    }
  }

  {
    sync::MutexLock lock(mutex);
    channelUidsByJellyfinId.swap(uidsById);
    jellyfinIdsByChannelUid.swap(idsByUid);
  }
  guide.SetChannels(std::move(guideChannels));
  channelGroups.RemoveEmptyGroups();
  Logger::Log(utilities::LEVEL_INFO,
              "%s - Loaded %d channels from Jellyfin (%d matched in reference playlist)", __func__,
              itemCount, matched);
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
