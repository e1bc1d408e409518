// SPDX-License-Identifier: GPL-2.0-or-later
#include "recordings/ManualTimerWindows.h"

#include "jellyfin/AnswerValues.h"

namespace orvane::recordings
{

namespace
{

// Holds one user's manual timer windows in memory and mirrors them to a JSON file. Lookups and
// additions both go through For(), which loads the file when the user changes and otherwise
// answers from memory. An addition rewrites the whole file from the map, so the map must hold that
// user's entries first.
time_t TimeMember(const Json::Value& item, const char* name)
{
  const Json::Value& value = item[name];
  return value.isInt64() ? static_cast<time_t>(value.asInt64()) : 0;
}

int SecondsMember(const Json::Value& item, const char* name)
{
  return jellyfin::IntegerOrZero(item[name]);
}

} // namespace

const ManualTimerWindows::Map& ManualTimerWindows::For(const std::string& userId)
{
  if (userId == user)
    return windows;
  user = userId;
  windows.clear();
  const Json::Value root = file.Read(userId);
  for (const std::string& key : root.getMemberNames())
  {
    const Json::Value& item = root[key];
    if (!item.isObject())
      continue;
    ManualWindow window{
        TimeMember(item, "Start"), TimeMember(item, "End"), SecondsMember(item, "AddedPrePadding"),
        SecondsMember(item, "AddedPostPadding"), jellyfin::TextMember(item, "ProgramId")};
    // An entry with no usable times reads as 0 to 0 and is dropped here.
    if (window.end > window.start)
      windows[key] = window;
  }
  return windows;
}

// The pointer leads into the map, so it is good only until a call for another user or an Add()
// that erases the entry.
const ManualWindow* ManualTimerWindows::Find(const std::string& userId,
                                             const std::string& channelId, time_t serverStart)
{
  const Map& known = For(userId);
  const auto window = known.find(KeyOf(channelId, serverStart));
  return window == known.end() ? nullptr : &window->second;
}

void ManualTimerWindows::Add(const std::string& userId, const std::string& channelId,
                             time_t serverStart, const ManualWindow& window, time_t now)
{
  For(userId);
  windows[KeyOf(channelId, serverStart)] = window;
  Json::Value root(Json::objectValue);
  for (auto entry = windows.begin(); entry != windows.end();)
  {
    const ManualWindow& kept = entry->second;
    // Pruning happens only on a write. With now = 1000, a window ending at 999 goes and one ending
    // at 1000 stays.
    if (kept.end < now)
    {
      entry = windows.erase(entry);
      continue;
    }
    Json::Value& item = root[entry->first];
    item["Start"] = static_cast<Json::Int64>(kept.start);
    item["End"] = static_cast<Json::Int64>(kept.end);
    item["AddedPrePadding"] = kept.addedPrePadding;
    item["AddedPostPadding"] = kept.addedPostPadding;
    item["ProgramId"] = kept.programId;
    ++entry;
  }
  file.Write(userId, root);
}

// Channel "abc" with start 1700000000 gives "abc@1700000000". The start is the server's, not the
// user's.
std::string ManualTimerWindows::KeyOf(const std::string& channelId, time_t serverStart)
{
  return channelId + "@" + std::to_string(static_cast<long long>(serverStart));
}

} // namespace orvane::recordings
