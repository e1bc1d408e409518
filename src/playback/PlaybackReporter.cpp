// SPDX-License-Identifier: GPL-2.0-or-later
#include "playback/PlaybackReporter.h"

#include "jellyfin/JellyfinClient.h"
#include "jellyfin/ServerTime.h"
#include "utilities/Logger.h"
#include "utilities/WebUtils.h"

#include <json/json.h>

namespace orvane::playback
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
  if (playback.positionTicks)
    report["PositionTicks"] = static_cast<Json::Int64>(*playback.positionTicks);
  return report;
}

// What start and progress reports add: how it plays.
Json::Value PlayingReportOf(const PlaybackState& playback)
{
  Json::Value report = ReportOf(playback, true);
  report["PlayMethod"] = playback.playMethod;
  // A live stream only goes forward; a recording can be sought.
  report["CanSeek"] = playback.liveStreamId.empty();
  return report;
}

bool Send(jellyfin::JellyfinClient& client, const std::string& path, const Json::Value& body)
{
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return client
      .Send(
          jellyfin::Request::Post(path, Json::writeString(writer, body), jellyfin::Expect::STATUS))
      .Succeeded();
}

} // namespace

bool PlaybackReporter::Started(jellyfin::JellyfinClient& client, const PlaybackState& playback)
{
  Logger::Log(utilities::LEVEL_INFO, "%s - Playback %s of %s started", __func__,
              playback.playSessionId.c_str(), playback.itemId.c_str());
  return Send(client, "/Sessions/Playing", PlayingReportOf(playback));
}

bool PlaybackReporter::Progress(jellyfin::JellyfinClient& client, const PlaybackState& playback)
{
  Json::Value report = PlayingReportOf(playback);
  report["EventName"] = "TimeUpdate";
  return Send(client, "/Sessions/Playing/Progress", report);
}

bool PlaybackReporter::CheckIn(jellyfin::JellyfinClient& client, const PlaybackState& playback)
{
  Json::Value report = PlayingReportOf(playback);
  // No position: the server would write it as the resume point. No play session: the server
  // would keep its transcode alive for a player that may have left it (a player that plays
  // keeps it alive with its own segment requests); the dashboard then shows a direct play.
  report.removeMember("PositionTicks");
  report.removeMember("PlaySessionId");
  report["EventName"] = "TimeUpdate";
  return Send(client, "/Sessions/Playing/Progress", report);
}

bool PlaybackReporter::Stopped(jellyfin::JellyfinClient& client, const PlaybackState& playback,
                               bool withLiveStream)
{
  const std::string at =
      playback.positionTicks
          ? std::to_string(*playback.positionTicks / jellyfin::TICKS_PER_SECOND) + " s"
          : std::string("an unknown position");
  Logger::Log(utilities::LEVEL_INFO, "%s - Playback %s of %s stopped at %s", __func__,
              playback.playSessionId.c_str(), playback.itemId.c_str(), at.c_str());
  Json::Value report = ReportOf(playback, withLiveStream);
  // A stop without a position would count as played to the end; "Failed" leaves the play state
  // as Kodi last wrote it.
  if (!playback.positionTicks)
    report["Failed"] = true;
  return Send(client, "/Sessions/Playing/Stopped", report);
}

bool PlaybackReporter::CloseLiveStream(jellyfin::JellyfinClient& client,
                                       const std::string& liveStreamId)
{
  Logger::Log(utilities::LEVEL_INFO, "%s - Closing live stream %s", __func__, liveStreamId.c_str());
  return client
      .Send(jellyfin::Request::Post("/LiveStreams/Close?liveStreamId=" +
                                        utilities::WebUtils::UrlEncode(liveStreamId),
                                    "{}", jellyfin::Expect::STATUS))
      .Succeeded();
}

} // namespace orvane::playback
