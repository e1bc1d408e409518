// SPDX-License-Identifier: GPL-2.0-or-later
#include "playback/SessionFile.h"

#include "settings/InstanceSettings.h"
#include "utilities/FileUtils.h"

#include <json/json.h>
#include <kodi/Filesystem.h>

#include <cctype>
#include <chrono>
#include <sstream>

namespace orvane::jellyfin
{

using utilities::FileUtils;

namespace
{

constexpr size_t MAX_SESSION_FILE = 65536;

// The play session id as a file name: ASCII letters, digits and "-" kept, all else "_".
std::string PendingFileName(const std::string& sessionId)
{
  std::string name = sessionId;
  for (char& c : name)
  {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || (!std::isalnum(byte) && c != '-'))
      c = '_';
  }
  return name + ".json";
}

} // namespace

SessionFile::SessionFile(std::shared_ptr<InstanceSettings> instanceSettings,
                         std::shared_ptr<const utilities::Clock> instanceClock)
    : settings(std::move(instanceSettings)), clock(std::move(instanceClock))
{
}

void SessionFile::Write(const PlaybackState& playback) const
{
  const auto sinceEpoch = clock->Now().time_since_epoch();
  Json::Value session;
  session["ItemId"] = playback.itemId;
  session["MediaSourceId"] = playback.mediaSourceId;
  session["PlaySessionId"] = playback.playSessionId;
  session["LiveStreamId"] = playback.liveStreamId;
  session["PlayMethod"] = playback.playMethod;
  session["InProgress"] = playback.inProgress;
  session["WrittenAtMs"] = static_cast<Json::Int64>(
      std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count() / 1000);
  session["BaseUrl"] = settings->GetJellyfinBaseUrl();
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  const std::string text = Json::writeString(writer, session);

  const std::string userPath = settings->GetUserPath();
  FileUtils::ReplaceFile(userPath + "session.json", text);
  if (playback.liveStreamId.empty() || playback.playSessionId.empty())
    return;
  const std::string pending = userPath + "pending/";
  if (kodi::vfs::DirectoryExists(pending) || kodi::vfs::CreateDirectory(pending))
    FileUtils::ReplaceFile(pending + PendingFileName(playback.playSessionId), text);
}

std::string SessionFile::ReadPlayingItemId() const
{
  std::string buffer;
  if (!FileUtils::ReadFile(settings->GetUserPath() + "session.json", MAX_SESSION_FILE, buffer) ||
      buffer.empty())
    return "";

  Json::CharReaderBuilder reader;
  Json::Value session;
  std::string errors;
  std::istringstream stream(buffer);
  if (!Json::parseFromStream(reader, stream, &session, &errors) || !session.isObject())
    return "";
  const Json::Value& itemId = session["ItemId"];
  return itemId.isConvertibleTo(Json::stringValue) ? itemId.asString() : "";
}

} // namespace orvane::jellyfin
