// SPDX-License-Identifier: GPL-2.0-or-later
#include "recordings/RecordingLinks.h"

#include "jellyfin/AnswerValues.h"

namespace orvane::recordings
{

namespace
{

// Keeps one user's recording links in memory, backed by a JSON object keyed by recording id. For()
// parses the file when the user changes, and Replace() compares before it swaps the map and
// writes.
RecordingLinks::Map Parse(const Json::Value& root)
{
  RecordingLinks::Map links;
  for (const std::string& id : root.getMemberNames())
  {
    const Json::Value& item = root[id];
    const RecordingLink link{jellyfin::TextMember(item, "ProgramId"),
                             jellyfin::TextMember(item, "ChannelId"),
                             jellyfin::TextMember(item, "ChannelName")};
    // A channel name alone does not make a link: without a programme or channel id the entry is
    // skipped.
    if (!link.Empty())
      links[id] = link;
  }
  return links;
}

} // namespace

const RecordingLinks::Map& RecordingLinks::For(const std::string& userId)
{
  if (userId == user)
    return links;
  user = userId;
  links = Parse(file.Read(userId));
  return links;
}

void RecordingLinks::Replace(const std::string& userId, Map replacement)
{
  // Loads this user's links first, so that the comparison below is not made against another
  // user's.
  For(userId);
  if (replacement == links)
    return;
  links = std::move(replacement);
  Json::Value root(Json::objectValue);
  for (const auto& [id, link] : links)
  {
    root[id]["ProgramId"] = link.programId;
    root[id]["ChannelId"] = link.channelId;
    root[id]["ChannelName"] = link.channelName;
  }
  file.Write(userId, root);
}

} // namespace orvane::recordings
