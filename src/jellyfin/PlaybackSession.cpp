// SPDX-License-Identifier: GPL-2.0-or-later
// The playback state and its publication: "session.json" in the add-on's user folder names the
// playback the add-on started last, for a companion service; playbacks that hold a server live
// stream also leave a copy in "pending/".
#include "JellyfinChannelLoader.h"

#include "settings/InstanceSettings.h"
#include "utilities/Logger.h"

#include <kodi/Filesystem.h>

#include <cctype>
#include <sstream>

namespace orvane::jellyfin
{

using utilities::Logger;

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

void JellyfinChannelLoader::CloseLiveStream()
{
  std::lock_guard<std::recursive_mutex> lock(playbackMutex);
  if (liveStreamId.empty() && playSessionId.empty())
    return;
  Logger::Log(utilities::LEVEL_INFO, "%s - Clearing session %s, stream %s", __func__,
              playSessionId.c_str(), liveStreamId.c_str());
  liveStreamId.clear();
  playSessionId.clear();
  mediaSourceId.clear();
  currentItemId.clear();
  playMethod.clear();
}

void JellyfinChannelLoader::WriteSessionFile()
{
  std::lock_guard<std::recursive_mutex> lock(playbackMutex);
  const auto sinceEpoch = wallClock().time_since_epoch();
  Json::Value session;
  session["ItemId"] = currentItemId;
  session["MediaSourceId"] = mediaSourceId;
  session["PlaySessionId"] = playSessionId;
  session["LiveStreamId"] = liveStreamId;
  session["PlayMethod"] = playMethod;
  session["InProgress"] = inProgress;
  session["WrittenAtMs"] = static_cast<Json::Int64>(
      std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count() / 1000);
  session["BaseUrl"] = settings->GetJellyfinBaseUrl();
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  const std::string text = Json::writeString(writer, session);

  const std::string userPath = settings->GetUserPath();
  ReplaceFile(userPath + "session.json", text);
  if (liveStreamId.empty() || playSessionId.empty())
    return;
  const std::string pending = userPath + "pending/";
  if (kodi::vfs::DirectoryExists(pending) || kodi::vfs::CreateDirectory(pending))
    ReplaceFile(pending + PendingFileName(playSessionId), text);
}

void JellyfinChannelLoader::WritePlaylistSessionFile(const std::string& itemId)
{
  std::lock_guard<std::recursive_mutex> lock(playbackMutex);
  CloseLiveStream();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(wallClock().time_since_epoch()).count();
  currentItemId = itemId;
  inProgress = false;
  playMethod = "DirectPlay";
  playSessionId = itemId + "-" + std::to_string(seconds);
  WriteSessionFile();
}

std::string JellyfinChannelLoader::GetPlayingItemId() const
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

std::string JellyfinChannelLoader::GetPlaySessionId() const
{
  std::lock_guard<std::recursive_mutex> lock(playbackMutex);
  return playSessionId;
}

} // namespace orvane::jellyfin
