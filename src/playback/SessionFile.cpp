// SPDX-License-Identifier: GPL-2.0-or-later
#include "playback/SessionFile.h"

#include "jellyfin/AnswerValues.h"
#include "settings/InstanceSettings.h"
#include "utilities/FileUtils.h"

#include <json/json.h>
#include <kodi/Filesystem.h>

#include <cctype>
#include <chrono>

namespace orvane::playback
{

using utilities::FileUtils;

namespace
{

// Writes the current playback to "session.json" and keeps one copy for each play session with a
// live stream in "pending/". Write makes both from the same text, RemovePending deletes a copy
// once its stream is closed, and PendingStreams lists the copies left over while deleting the
// stale or unusable ones. The copies are tied to their play session by file name, which
// PendingFileName derives the same way for writing and removing.
constexpr size_t MAX_SESSION_FILE = 65536;
// 86,400,000 ms, one day.
constexpr int64_t PENDING_KEPT_MS = 24 * 3600 * 1000;

int64_t MillisecondsSinceEpoch(const utilities::Clock& clock)
{
  return std::chrono::duration_cast<std::chrono::microseconds>(clock.Now().time_since_epoch())
             .count() /
         1000;
}

// The play session id as a file name: ASCII letters, digits and "-" kept, all else "_".
std::string PendingFileName(const std::string& sessionId)
{
  std::string name = sessionId;
  for (char& c : name)
  {
    // std::isalnum takes no negative value, which a plain char may hold. Bytes from 0x80 are
    // replaced whatever the locale calls a letter, and so are path separators, which keeps the
    // file inside the folder: "a/b.c" becomes "a_b_c.json".
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || (!std::isalnum(byte) && c != '-'))
      c = '_';
  }
  return name + ".json";
}

} // namespace

SessionFile::SessionFile(std::shared_ptr<settings::InstanceSettings> instanceSettings,
                         std::shared_ptr<const utilities::Clock> instanceClock)
    : settings(std::move(instanceSettings)), clock(std::move(instanceClock))
{
}

void SessionFile::Write(const PlaybackState& playback) const
{
  Json::Value session;
  session["ItemId"] = playback.itemId;
  session["MediaSourceId"] = playback.mediaSourceId;
  session["PlaySessionId"] = playback.playSessionId;
  session["LiveStreamId"] = playback.liveStreamId;
  session["PlayMethod"] = playback.playMethod;
  session["InProgress"] = playback.inProgress;
  session["WrittenAtMs"] = static_cast<Json::Int64>(MillisecondsSinceEpoch(*clock));
  session["BaseUrl"] = settings->GetJellyfinBaseUrl();
  Json::StreamWriterBuilder writer;
  // No indentation puts the whole object on one line.
  writer["indentation"] = "";
  const std::string text = Json::writeString(writer, session);

  const std::string userPath = settings->GetUserPath();
  FileUtils::ReplaceFile(userPath + "session.json", text);
  // A copy without both ids would be of no use: PendingStreams deletes such copies.
  if (playback.liveStreamId.empty() || playback.playSessionId.empty())
    return;
  const std::string pending = PendingFolder();
  if (kodi::vfs::DirectoryExists(pending) || kodi::vfs::CreateDirectory(pending))
    FileUtils::ReplaceFile(pending + PendingFileName(playback.playSessionId), text);
}

std::string SessionFile::PendingFolder() const
{
  return settings->GetUserPath() + "pending/";
}

void SessionFile::RemovePending(const std::string& playSessionId) const
{
  const std::string path = PendingFolder() + PendingFileName(playSessionId);
  // The false asks Kodi not to answer from its directory cache, which may not know of a copy just
  // written.
  if (kodi::vfs::FileExists(path, false))
    kodi::vfs::DeleteFile(path);
}

std::vector<SessionFile::PendingStream> SessionFile::PendingStreams() const
{
  std::vector<PendingStream> streams;
  std::vector<kodi::vfs::CDirEntry> entries;
  if (!kodi::vfs::DirectoryExists(PendingFolder()) ||
      !kodi::vfs::GetDirectory(PendingFolder(), ".json", entries))
    return streams;
  const int64_t now = MillisecondsSinceEpoch(*clock);
  // The entries were listed beforehand, so deleting files in the loop does not disturb it.
  for (const kodi::vfs::CDirEntry& entry : entries)
  {
    if (entry.IsFolder())
      continue;
    Json::Value copy;
    const bool read = utilities::FileUtils::ReadJsonObject(entry.Path(), MAX_SESSION_FILE, copy);
    PendingStream stream{jellyfin::TextMember(copy, "PlaySessionId"),
                         jellyfin::TextMember(copy, "LiveStreamId")};
    const Json::Value& writtenAt = copy["WrittenAtMs"];
    // A copy aged 86,399,999 ms is kept, one aged 86,400,000 ms is deleted. A time in the future,
    // after the clock was set back, gives a negative age and counts as fresh; a missing or
    // non-integer time does not.
    const bool fresh = writtenAt.isInt64() && now - writtenAt.asInt64() < PENDING_KEPT_MS;
    if (read && fresh && !stream.liveStreamId.empty() && !stream.playSessionId.empty())
      streams.push_back(std::move(stream));
    else
      kodi::vfs::DeleteFile(entry.Path());
  }
  return streams;
}

std::string SessionFile::ReadPlayingItemId() const
{
  Json::Value session;
  if (!utilities::FileUtils::ReadJsonObject(settings->GetUserPath() + "session.json",
                                            MAX_SESSION_FILE, session))
    return "";
  const Json::Value& itemId = session["ItemId"];
  // Numbers are returned as text and null as "". Arrays and objects have no text form, and
  // asString would throw on them.
  return itemId.isConvertibleTo(Json::stringValue) ? itemId.asString() : "";
}

} // namespace orvane::playback
