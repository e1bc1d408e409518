// SPDX-License-Identifier: GPL-2.0-or-later
#include "CatchupTemplates.h"

#include <regex>

namespace orvane::catchup
{

std::string CatchupTemplates::Shift(const std::string& url)
{
  return url + (url.find('?') == std::string::npos ? "?" : "&") + "utc={utc}&lutc={lutc}";
}

std::optional<GeneratedTemplate> CatchupTemplates::Flussonic(const std::string& url,
                                                             bool knownTsStream)
{
  // host, channel id, list type, stream type, query
  static const std::regex listForm("^(http[s]?://[^/]+)/(.*)/([^/]*)(mpegts|\\.m3u8)(\\?.+=.+)?$");
  // host, channel id, file, query
  static const std::regex anyForm("^(http[s]?://[^/]+)/(.*)/([^\\?]*)(\\?.+=.+)?$");

  std::smatch match;
  if (std::regex_match(url, match, listForm))
  {
    const std::string hostAndChannel = match[1].str() + "/" + match[2].str();
    const std::string listType = match[3].str();
    const std::string query = match[5].str();
    GeneratedTemplate result;
    result.isTsStream = match[4].str() == "mpegts";
    if (result.isTsStream)
      result.source = hostAndChannel + "/timeshift_abs-${start}.ts" + query;
    else if (listType == "index")
      result.source = hostAndChannel + "/timeshift_rel-{offset:1}.m3u8" + query;
    else
      result.source = hostAndChannel + "/" + listType + "-timeshift_rel-{offset:1}.m3u8" + query;
    return result;
  }
  if (std::regex_match(url, match, anyForm))
  {
    const std::string hostAndChannel = match[1].str() + "/" + match[2].str();
    const std::string query = match[4].str();
    GeneratedTemplate result;
    result.isTsStream = knownTsStream;
    result.source =
        hostAndChannel +
        (knownTsStream ? "/timeshift_abs-${start}.ts" : "/timeshift_rel-{offset:1}.m3u8") + query;
    return result;
  }
  return std::nullopt;
}

std::optional<GeneratedTemplate> CatchupTemplates::XtreamCodes(const std::string& url)
{
  // host, user name, password, channel id, extension
  static const std::regex form(
      "^(http[s]?://[^/]+)/(?:live/)?([^/]+)/([^/]+)/([^/\\.]+)(\\.m3u[8]?)?$");

  std::smatch match;
  if (!std::regex_match(url, match, form))
    return std::nullopt;
  GeneratedTemplate result;
  std::string extension = match[5].str();
  if (extension.empty())
  {
    result.isTsStream = true;
    extension = ".ts";
  }
  result.source = match[1].str() + "/timeshift/" + match[2].str() + "/" + match[3].str() +
                  "/{duration:60}/{Y}-{m}-{d}:{H}-{M}/" + match[4].str() + extension;
  return result;
}

} // namespace orvane::catchup
