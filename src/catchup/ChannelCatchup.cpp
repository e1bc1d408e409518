// SPDX-License-Identifier: GPL-2.0-or-later
// The catch-up configuration of a channel: completing its URL template and reading what the
// template can do.
#include "catchup/ChannelCatchup.h"

#include "catchup/CatchupSourceTraits.h"
#include "catchup/CatchupTemplates.h"
#include "data/Channel.h"
#include "settings/InstanceSettings.h"
#include "utilities/Logger.h"
#include "utilities/WebUtils.h"

namespace orvane::catchup
{

using data::Channel;
using utilities::LEVEL_DEBUG;
using utilities::Logger;

namespace
{

// The generators replace catchupSource on success; false means the URL does not fit the mode.
bool GenerateAppendCatchupSource(Channel& channel, const std::string& url)
{
  // Once built, catchupSource holds the whole template; the appendix it came from is kept.
  if (channel.catchupAppendix.empty())
    channel.catchupAppendix = channel.catchupSource.empty()
                                  ? channel.settings->GetCatchupQueryFormat()
                                  : channel.catchupSource;
  if (channel.catchupAppendix.empty())
    return false;
  channel.catchupSource = url + channel.catchupAppendix;
  return true;
}

void GenerateShiftCatchupSource(Channel& channel, const std::string& url)
{
  channel.catchupSource = CatchupTemplates::Shift(url);
}

bool GenerateFlussonicCatchupSource(Channel& channel, const std::string& url)
{
  const auto generated = CatchupTemplates::Flussonic(url, channel.isCatchupTsStream);
  if (!generated)
    return false;
  channel.catchupSource = generated->source;
  channel.isCatchupTsStream = generated->isTsStream;
  return true;
}

bool GenerateXtreamCodesCatchupSource(Channel& channel, const std::string& url)
{
  const auto generated = CatchupTemplates::XtreamCodes(url);
  if (!generated)
    return false;
  channel.catchupSource = generated->source;
  if (generated->isTsStream)
    channel.isCatchupTsStream = true;
  return true;
}

void DisableCatchup(Channel& channel)
{
  channel.catchupMode = data::CATCHUP_DISABLED;
  channel.hasCatchup = false;
  channel.catchupSource.clear();
}

} // namespace

void ConfigureCatchupMode(Channel& channel)
{
  // Kodi's header part ("|name=value&...") is not part of the URL patterns; it goes back on the
  // end of the template.
  const std::string& base =
      channel.playlistStreamUrl.empty() ? channel.GetStreamURL() : channel.playlistStreamUrl;
  const size_t bar = base.find('|');
  const std::string url = base.substr(0, bar);
  const std::string suffix = bar == std::string::npos ? std::string() : base.substr(bar);

  bool appendSuffix = true;
  switch (channel.catchupMode)
  {
  case data::CATCHUP_DISABLED:
    DisableCatchup(channel);
    return;
  case data::CATCHUP_DEFAULT:
  case data::CATCHUP_VOD:
    if (!channel.catchupSource.empty())
    {
      // A given template keeps its own header part, and a configured one already has ours.
      appendSuffix = channel.catchupSource.find('|') == std::string::npos;
      break;
    }
    if (channel.catchupMode == data::CATCHUP_VOD)
    {
      channel.catchupSource = "{catchup-id}";
      break;
    }
    [[fallthrough]];
  case data::CATCHUP_APPEND:
    if (!GenerateAppendCatchupSource(channel, url))
    {
      DisableCatchup(channel);
      return;
    }
    break;
  case data::CATCHUP_SHIFT:
  case data::CATCHUP_TIMESHIFT:
    GenerateShiftCatchupSource(channel, url);
    break;
  case data::CATCHUP_FLUSSONIC:
    if (!GenerateFlussonicCatchupSource(channel, url))
    {
      DisableCatchup(channel);
      return;
    }
    break;
  case data::CATCHUP_XTREAM_CODES:
    if (!GenerateXtreamCodesCatchupSource(channel, url))
    {
      DisableCatchup(channel);
      return;
    }
    break;
  default:
    break;
  }
  if (appendSuffix)
    channel.catchupSource += suffix;

  const CatchupSourceTraits traits =
      CatchupSourceTraits::Of(channel.catchupSource, channel.catchupMode);
  channel.catchupSupportsTimeshifting = traits.supportsTimeshifting;
  channel.catchupSourceTerminates = traits.terminates;
  channel.catchupGranularitySeconds = traits.granularitySeconds;

  Logger::Log(LEVEL_DEBUG,
              "Channel Catchup Format string properties: %s, valid timeshifting source: %s, "
              "terminating source: %s, granularity secs: %d",
              channel.channelName.c_str(), channel.catchupSupportsTimeshifting ? "true" : "false",
              channel.catchupSourceTerminates ? "true" : "false",
              channel.catchupGranularitySeconds);
  if (channel.catchupMode != data::CATCHUP_DISABLED)
    Logger::Log(LEVEL_DEBUG, "%s - %s - %s: %s", __func__,
                Channel::GetCatchupModeText(channel.catchupMode).c_str(),
                channel.channelName.c_str(),
                utilities::WebUtils::RedactUrl(channel.catchupSource).c_str());
}

} // namespace orvane::catchup
