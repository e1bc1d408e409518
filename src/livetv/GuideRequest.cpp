// SPDX-License-Identifier: GPL-2.0-or-later
#include "livetv/GuideRequest.h"

#include "jellyfin/AnswerValues.h"
#include "jellyfin/JellyfinClient.h"
#include "jellyfin/QueryResult.h"
#include "jellyfin/ServerTime.h"
#include "utilities/Logger.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace orvane::livetv
{

using utilities::Logger;

namespace
{

std::string RequestBody(const jellyfin::JellyfinClient& client,
                        const std::vector<GuideChannel>& channels, const GuideWindow& window,
                        size_t limit)
{
  Json::Value body(Json::objectValue);
  Json::Value& ids = body["ChannelIds"] = Json::Value(Json::arrayValue);
  for (const GuideChannel& channel : channels)
    ids.append(channel.jellyfinId);
  body["UserId"] = client.GetUserId();
  // A programme that started before the window but still airs belongs to it.
  body["MinEndDate"] = jellyfin::FormatIso8601(window.start);
  body["MaxStartDate"] = jellyfin::FormatIso8601(window.end);
  // The server sends genres only when asked for them; user data is not needed.
  Json::Value& fields = body["Fields"] = Json::Value(Json::arrayValue);
  fields.append("Overview");
  fields.append("Genres");
  body["EnableImages"] = true;
  body["EnableUserData"] = false;
  body["SortBy"].append("StartDate");
  body["Limit"] = static_cast<Json::UInt64>(limit);
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, body);
}

// Hands each programme of the answer to its channel's guide; false when the answer had
// programmes and not one of them could be read.
bool SortIntoGuides(const jellyfin::JellyfinClient& client,
                    const std::vector<GuideChannel>& channels, const jellyfin::QueryResult& answer,
                    size_t limit, ChannelGuides& guides)
{
  // More programmes than asked for are none of the request's.
  const size_t read = std::min(answer.ItemCount(), limit);
  std::unordered_map<std::string, int> uidsById;
  std::unordered_map<int, size_t> dropped;
  for (const GuideChannel& channel : channels)
  {
    uidsById.emplace(channel.jellyfinId, channel.uid);
    guides[channel.uid].clear();
  }
  size_t unreadable = 0;
  std::string firstFault;
  Json::Value item;
  std::string errors;
  for (size_t i = 0; i < read; ++i)
  {
    try
    {
      if (!answer.Item(i, item, errors))
        throw std::invalid_argument(errors);
      GuideEntry entry;
      if (!ReadGuideEntry(item, client, entry))
        continue;
      const Json::Value& channelId = item["ChannelId"];
      if (!channelId.isString())
        throw std::invalid_argument("a programme without its channel's id");
      const auto channel = uidsById.find(channelId.asString());
      if (channel == uidsById.end())
        continue;
      std::vector<GuideEntry>& guide = guides[channel->second];
      if (guide.size() < PROGRAMMES_PER_CHANNEL_LIMIT)
        guide.push_back(std::move(entry));
      else
        ++dropped[channel->second];
    }
    catch (const std::exception& e)
    {
      // One unreadable programme does not cost the others their place in the guide.
      if (unreadable++ == 0)
        firstFault = e.what();
    }
  }
  if (unreadable > 0)
    Logger::Log(utilities::LEVEL_ERROR,
                "%s - Exception parsing EPG data: %zu of %zu programmes could not be read (%s)",
                "LoadEpg", unreadable, read, firstFault.c_str());
  for (const auto& [channelUid, count] : dropped)
    Logger::Log(utilities::LEVEL_WARNING,
                "%s - EPG window truncated by the request limit for channel %d: server has %zu "
                "programmes, fetched %zu",
                "LoadEpg", channelUid, PROGRAMMES_PER_CHANNEL_LIMIT + count,
                PROGRAMMES_PER_CHANNEL_LIMIT);
  return unreadable == 0 || unreadable < read;
}

} // namespace

bool RequestGuides(jellyfin::JellyfinClient& client, const std::vector<GuideChannel>& channels,
                   const GuideWindow& window, size_t answerLimit,
                   std::chrono::steady_clock::time_point deadline, ChannelGuides& guides)
{
  if (channels.empty())
    return true;
  const size_t limit = channels.size() == 1
                           ? PROGRAMMES_PER_CHANNEL_LIMIT
                           : std::min(channels.size() * PROGRAMMES_PER_CHANNEL_LIMIT, answerLimit);
  // Read item by item: an answer of a few thousand programmes, parsed whole, takes several
  // times its text.
  const jellyfin::Response response = client.Send(
      jellyfin::Request::Post("/LiveTv/Programs", RequestBody(client, channels, window, limit),
                              jellyfin::Expect::ITEMS)
          .NotAfter(deadline));
  if (!response.Succeeded())
  {
    Logger::Log(utilities::LEVEL_WARNING, "%s - No EPG data for %zu channels from channel %d on",
                "LoadEpg", channels.size(), channels.front().uid);
    return false;
  }

  const jellyfin::QueryResult& answer = *response.items;
  const size_t totalCount = static_cast<size_t>(std::max(answer.TotalRecordCount(), 0));
  if (totalCount > answer.ItemCount())
  {
    // Only an answer the limit cut short is split: halves of one that claims more than it sent
    // would claim it again, down to one request a channel.
    if (channels.size() > 1 && answer.ItemCount() >= limit)
    {
      const auto half = channels.begin() + static_cast<std::ptrdiff_t>(channels.size() / 2);
      return RequestGuides(client, {channels.begin(), half}, window, answerLimit, deadline,
                           guides) &&
             RequestGuides(client, {half, channels.end()}, window, answerLimit, deadline, guides);
    }
    if (channels.size() == 1)
      Logger::Log(utilities::LEVEL_WARNING,
                  "%s - EPG window truncated by the request limit for channel %d: server has %zu "
                  "programmes, fetched %zu",
                  "LoadEpg", channels.front().uid, totalCount, answer.ItemCount());
    else
      Logger::Log(utilities::LEVEL_WARNING,
                  "%s - The EPG answer for %zu channels from channel %d claims %zu programmes and "
                  "holds %zu, short of its limit of %zu: taken as it is",
                  "LoadEpg", channels.size(), channels.front().uid, totalCount, answer.ItemCount(),
                  limit);
  }
  return SortIntoGuides(client, channels, answer, limit, guides);
}

} // namespace orvane::livetv
