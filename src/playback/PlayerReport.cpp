// SPDX-License-Identifier: GPL-2.0-or-later
#include "playback/PlayerReport.h"

#include "jellyfin/AnswerValues.h"
#include "utilities/FileUtils.h"

#include <json/json.h>

namespace orvane::jellyfin
{

namespace
{
// Reads the player service's small JSON report into a PlayerReport. Read starts from a default
// report and fills it only when the file could be read, so a failed read yields an empty session
// id, State::Unknown and position 0.
constexpr size_t MAX_REPORT_BYTES = 4096;

// The match is exact and case-sensitive: "playing" or an empty text gives Unknown.
PlayerReport::State StateOf(const std::string& text)
{
  if (text == "Playing")
    return PlayerReport::State::Playing;
  if (text == "Paused")
    return PlayerReport::State::Paused;
  if (text == "Stopped")
    return PlayerReport::State::Stopped;
  return PlayerReport::State::Unknown;
}
} // namespace

PlayerReport PlayerReport::Read(const std::string& userPath)
{
  PlayerReport report;
  Json::Value file;
  if (!utilities::FileUtils::ReadJsonObject(userPath + "player.json", MAX_REPORT_BYTES, file))
    return report;
  report.playSessionId = TextMember(file, "PlaySessionId");
  report.state = StateOf(TextMember(file, "State"));
  // A missing, non-numeric or negative position counts as 0, the start.
  const Json::Value& position = file["PositionTicks"];
  report.positionTicks = position.isNumeric() && position.asDouble() > 0
                             ? static_cast<int64_t>(position.asDouble())
                             : 0;
  return report;
}

} // namespace orvane::jellyfin
