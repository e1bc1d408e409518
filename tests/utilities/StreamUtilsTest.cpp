// SPDX-License-Identifier: GPL-2.0-or-later
#include "utilities/StreamUtils.h"

#include <gtest/gtest.h>

using orvane::StreamType;
using orvane::utilities::StreamUtils;

namespace
{

TEST(StreamUtils, ClassifiesByUrlThenMimeType)
{
  struct Case
  {
    std::string url;
    std::string mime;
    bool catchupTs;
    StreamType type;
  };
  const Case cases[] = {
      {"plugin://plugin.video.x/?u=a.m3u8", "", false, StreamType::PLUGIN},
      {"http://h/live.ts?src=master.m3u8", "", false, StreamType::HLS},
      {"http://h/stream", "application/vnd.apple.mpegurl", false, StreamType::HLS},
      {"http://h/stream", "application/x-mpegURL", false, StreamType::HLS},
      {"http://h/stream", "application/X-MPEGURL", false, StreamType::UNRECOGNISED_MIME_TYPE},
      {"http://h/manifest.mpd", "", false, StreamType::DASH},
      {"http://h/stream", "application/dash+xml", false, StreamType::DASH},
      {"http://h/a.ism/Manifest", "", false, StreamType::SMOOTH_STREAMING},
      {"http://h/a.ismv", "", false, StreamType::OTHER},
      {"http://h/a.isma", "video/mp2t", false, StreamType::TS},
      {"http://h/a", "", true, StreamType::TS},
      {"http://h/a", "", false, StreamType::OTHER},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StreamUtils::GetStreamType(c.url, c.mime, c.catchupTs), c.type) << c.url << c.mime;
}

TEST(StreamUtils, ManifestAndMimeTables)
{
  const std::tuple<StreamType, std::string, std::string> table[] = {
      {StreamType::HLS, "hls", "application/x-mpegURL"},
      {StreamType::DASH, "mpd", "application/dash+xml"},
      {StreamType::SMOOTH_STREAMING, "ism", "application/vnd.ms-sstr+xml"},
      {StreamType::TS, "", "video/mp2t"},
      {StreamType::PLUGIN, "", ""},
      {StreamType::UNRECOGNISED_MIME_TYPE, "", ""},
      {StreamType::OTHER, "", ""},
  };
  for (const auto& [type, manifest, mime] : table)
  {
    EXPECT_EQ(StreamUtils::GetManifestType(type), manifest);
    EXPECT_EQ(StreamUtils::GetMimeType(type), mime);
  }
}

TEST(StreamUtils, AddHeaderUsesKodisUrlSyntax)
{
  std::string url = StreamUtils::AddHeaderToStreamUrl("http://h/a.ts", "User-Agent", "My Box 1.0");
  EXPECT_EQ(url, "http://h/a.ts|User-Agent=My Box 1.0");
  url = StreamUtils::AddHeaderToStreamUrl(url, "Referer", "http://r/");
  EXPECT_EQ(url, "http://h/a.ts|User-Agent=My Box 1.0&Referer=http://r/");
  EXPECT_EQ(StreamUtils::AddHeaderToStreamUrl(url, "Referer", "other"), url);
  EXPECT_EQ(StreamUtils::AddHeader("http://h/a", "Cookie", "a=b c", true), "http://h/a|Cookie=a%3db%20c");
  // A name before the bar does not count as present.
  EXPECT_EQ(StreamUtils::AddHeaderToStreamUrl("http://h/?Referer=x", "Referer", "y"),
            "http://h/?Referer=x|Referer=y");
}

} // namespace
