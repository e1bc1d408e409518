// SPDX-License-Identifier: GPL-2.0-or-later
#include "utilities/StreamUtils.h"

#include "support/KodiHeaders.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using nivra::test::HeadersAsKodiReadsThem;
using orvane::utilities::StreamType;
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

TEST(StreamUtils, AddedHeadersReachKodiAsTheyWereGiven)
{
  const std::string values[] = {
      "http://r.example/page?a=1&b=2",
      "Mozilla/5.0 (X11; Linux x86_64) C++ 100%",
      "a|b=c#d;e",
      "%41 stays %41",
      "Caf\xc3\xa9 \xc3\xbc",
      " leading and trailing blanks ",
  };
  for (const std::string& value : values)
  {
    const std::string url =
        StreamUtils::AddHeaderToStreamUrl("http://h/a.ts?x=1", "Referer", value);
    EXPECT_EQ(url.substr(0, url.find('|')), "http://h/a.ts?x=1");
    const std::string withSecond = StreamUtils::AddHeaderToStreamUrl(url, "User-Agent", value);
    EXPECT_EQ(HeadersAsKodiReadsThem(withSecond), (std::vector<std::pair<std::string, std::string>>{
                                                      {"Referer", value}, {"User-Agent", value}}))
        << withSecond;
  }
}

TEST(StreamUtils, AHeaderAlreadyInTheUrlIsKept)
{
  const std::string url = "http://h/a.ts|User-Agent=Box&Referer=r";
  EXPECT_EQ(StreamUtils::AddHeaderToStreamUrl(url, "user-agent", "other"), url);
  EXPECT_EQ(StreamUtils::AddHeaderToStreamUrl(url, "Referer", "other"), url);
  EXPECT_EQ(StreamUtils::AddHeaderToStreamUrl(url, "Agent", "x"), url + "&Agent=x");
  // A name before the bar is no header.
  EXPECT_EQ(StreamUtils::AddHeaderToStreamUrl("http://h/?Referer=x", "Referer", "y"),
            "http://h/?Referer=x|Referer=y");
}

} // namespace
