// SPDX-License-Identifier: GPL-2.0-or-later
#include "playback/PlaybackReporter.h"

#include "jellyfin/JellyfinClient.h"
#include "jellyfin/ServerTime.h"
#include "utilities/Logger.h"
#include "utilities/WebUtils.h"

#include <json/json.h>

namespace orvane::jellyfin
{

using utilities::Logger;

namespace
{

// The members every report shares.
Json::Value ReportOf(const PlaybackState& playback, bool withLiveStream)
{
  Json::Value report;
  report["ItemId"] = playback.itemId;
  report["MediaSourceId"] = playback.mediaSourceId;
  report["PlaySessionId"] = playback.playSessionId;
  if (withLiveStream && !playback.liveStreamId.empty())
    report["LiveStreamId"] = playback.liveStreamId;
  report["PositionTicks"] = static_cast<Json::Int64>(playback.positionTicks);
  return report;
}

// What start and progress reports add: how it plays.
Json::Value PlayingReportOf(const PlaybackState& playback)
{
  Json::Value report = ReportOf(playback, true);
  report["PlayMethod"] = playback.playMethod;
  report["IsPaused"] = playback.paused;
  // A live stream only goes forward; a recording can be sought.
  report["CanSeek"] = playback.liveStreamId.empty();
  return report;
}

bool Send(JellyfinClient& client, const std::string& path, const Json::Value& body)
{
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return client.SendPostExpectSuccess(path, Json::writeString(writer, body));
}

} // namespace

bool PlaybackReporter::Started(JellyfinClient& client, const PlaybackState& playback)
{
  Logger::Log(utilities::LEVEL_INFO, "%s - Playback %s of %s started", __func__,
              playback.playSessionId.c_str(), playback.itemId.c_str());
  return Send(client, "/Sessions/Playing", PlayingReportOf(playback));
}

bool PlaybackReporter::Progress(JellyfinClient& client, const PlaybackState& playback)
{
  Json::Value report = PlayingReportOf(playback);
  report["EventName"] = "TimeUpdate";
  return Send(client, "/Sessions/Playing/Progress", report);
}

bool PlaybackReporter::Stopped(JellyfinClient& client, const PlaybackState& playback,
                               bool withLiveStream)
{
  Logger::Log(utilities::LEVEL_INFO, "%s - Playback %s of %s stopped at %lld s", __func__,
              playback.playSessionId.c_str(), playback.itemId.c_str(),
              static_cast<long long>(playback.positionTicks / TICKS_PER_SECOND));
  return Send(client, "/Sessions/Playing/Stopped", ReportOf(playback, withLiveStream));
}

bool PlaybackReporter::CloseLiveStream(JellyfinClient& client, const std::string& liveStreamId)
{
  Logger::Log(utilities::LEVEL_INFO, "%s - Closing live stream %s", __func__, liveStreamId.c_str());
  return client.SendPostExpectSuccess(
      "/LiveStreams/Close?liveStreamId=" + utilities::WebUtils::UrlEncode(liveStreamId), "{}");
}

} // namespace orvane::jellyfin
