// SPDX-License-Identifier: GPL-2.0-or-later
#include "StreamProperties.h"

#include "DevKit.h"
#include "utilities/Logger.h"
#include "utilities/StreamUtils.h"
#include "utilities/WebUtils.h"

#include <algorithm>

namespace orvane
{

using utilities::Logger;
using utilities::StreamUtils;
using utilities::WebUtils;

void AppendStreamProperty(StreamPropertyList& properties, const std::string& name,
                          const std::string& value)
{
  // Asked for each property, so in a list that is nearly full the earlier ones stay and the later
  // ones are dropped.
  if (!HasRoomForStreamProperties(properties, 1))
  {
    Logger::Log(utilities::LEVEL_ERROR, "%s - Kodi takes %zu stream properties; dropping %s",
                __func__, devkit::MAX_STREAM_PROPERTIES, name.c_str());
    return;
  }
  // This only logs; the property is still added below. A text of exactly the maximum length passes
  // without a message.
  if (name.size() > devkit::MAX_STREAM_PROPERTY_TEXT ||
      value.size() > devkit::MAX_STREAM_PROPERTY_TEXT)
    Logger::Log(utilities::LEVEL_ERROR,
                "%s - Stream property %s is %zu bytes long; Kodi cuts it at %zu: %s", __func__,
                name.c_str(), std::max(name.size(), value.size()), devkit::MAX_STREAM_PROPERTY_TEXT,
                WebUtils::RedactUrl(value).c_str());
  properties.emplace_back(name, value);
}

// With a maximum of 30, a list of 28 has room for 2 more but not for 3.
bool HasRoomForStreamProperties(const StreamPropertyList& properties, size_t count)
{
  return properties.size() + count <= devkit::MAX_STREAM_PROPERTIES;
}

// The URL goes in first, so it is the last of these to be lost when the list is nearly full. The
// manifest property is named after the input stream: "inputstream.adaptive" gives
// "inputstream.adaptive.manifest_type".
void AddStreamUrlProperties(StreamPropertyList& properties, const std::string& url, bool isTsStream,
                            const std::string& inputStream)
{
  const StreamType type = StreamUtils::GetStreamType(url, "", isTsStream);
  AppendStreamProperty(properties, "streamurl", url);
  const std::string mimeType = StreamUtils::GetMimeType(type);
  if (!mimeType.empty())
    AppendStreamProperty(properties, "mimetype", mimeType);
  AppendStreamProperty(properties, "inputstream", inputStream);
  const std::string manifestType = StreamUtils::GetManifestType(type);
  if (!manifestType.empty())
    AppendStreamProperty(properties, inputStream + ".manifest_type", manifestType);
}

} // namespace orvane
