// SPDX-License-Identifier: GPL-2.0-or-later
#include "playback/SessionFile.h"

#include "settings/InstanceSettings.h"

#include <json/json.h>
#include <kodi/Filesystem.h>

#include <cctype>
#include <chrono>
#include <sstream>

namespace orvane::jellyfin
{

namespace
{

constexpr unsigned int READ_NO_CACHE = ADDON_READ_NO_CACHE; // 8
constexpr size_t READ_CHUNK = 1024;
constexpr size_t MAX_SESSION_FILE = 65536;

// Writes the text to target through target + ".tmp" and a rename, so that a reader never sees a
// half-written file. Silent on failure; a temporary file that could not be completed is removed.
void ReplaceFile(const std::string& target, const std::string& text)
{
  const std::string temporary = target + ".tmp";
  bool written = false;
  {
    kodi::vfs::CFile file;
    if (!file.OpenFileForWrite(temporary, true))
      return;
    written = file.Write(text.data(), text.size()) == static_cast<ssize_t>(text.size());
    file.Close();
  }
  if (written)
  {
    if (kodi::vfs::RenameFile(temporary, target))
      return;
    kodi::vfs::DeleteFile(target);
    if (kodi::vfs::RenameFile(temporary, target))
      return;
  }
  kodi::vfs::DeleteFile(temporary);
}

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
  ReplaceFile(userPath + "session.json", text);
  if (playback.liveStreamId.empty() || playback.playSessionId.empty())
    return;
  const std::string pending = userPath + "pending/";
  if (kodi::vfs::DirectoryExists(pending) || kodi::vfs::CreateDirectory(pending))
    ReplaceFile(pending + PendingFileName(playback.playSessionId), text);
}

std::string SessionFile::ReadPlayingItemId() const
{
  kodi::vfs::CFile file;
  if (!file.OpenFile(settings->GetUserPath() + "session.json", READ_NO_CACHE))
    return "";
  std::string buffer;
  char chunk[READ_CHUNK];
  ssize_t read;
  while ((read = file.Read(chunk, sizeof(chunk))) >= 1)
  {
    buffer.append(chunk, static_cast<size_t>(read));
    if (buffer.size() > MAX_SESSION_FILE)
      return "";
  }
  file.Close();
  if (buffer.empty())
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
