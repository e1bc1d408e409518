// SPDX-License-Identifier: GPL-2.0-or-later
#include "recordings/RecordingLinks.h"

#include "jellyfin/AnswerValues.h"
#include "utilities/FileUtils.h"

#include <json/json.h>

#include <memory>

namespace orvane::recordings
{

using utilities::FileUtils;

namespace
{

constexpr size_t MAX_LINKS_FILE = 4 * 1024 * 1024;

RecordingLinks::Map Parse(const std::string& text)
{
  RecordingLinks::Map links;
  Json::Value root;
  const Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject())
    return links;
  for (const std::string& id : root.getMemberNames())
  {
    const Json::Value& item = root[id];
    const RecordingLink link{jellyfin::TextMember(item, "ProgramId"),
                             jellyfin::TextMember(item, "ChannelId"),
                             jellyfin::TextMember(item, "ChannelName")};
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
  std::string text;
  links = FileUtils::ReadFile(FileOf(userId), MAX_LINKS_FILE, text) ? Parse(text) : Map();
  return links;
}

void RecordingLinks::Replace(const std::string& userId, Map replacement)
{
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
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  const std::string file = FileOf(userId);
  if (!file.empty())
    FileUtils::ReplaceFile(file, Json::writeString(writer, root));
}

std::string RecordingLinks::FileOf(const std::string& userId) const
{
  // A user id is the server's hex GUID; anything else names no file.
  return folder.empty() || !FileUtils::IsServerId(userId)
             ? ""
             : folder + "recording-links-" + userId + ".json";
}

} // namespace orvane::recordings
