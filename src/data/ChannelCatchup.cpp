// SPDX-License-Identifier: GPL-2.0-or-later
// The catch-up configuration of a channel: completing its URL template and reading what the
// template can do.
#include "Channel.h"

#include "catchup/CatchupSourceTraits.h"
#include "catchup/CatchupTemplates.h"
#include "settings/InstanceSettings.h"
#include "utilities/Logger.h"
#include "utilities/WebUtils.h"

namespace orvane::data
{

using utilities::LEVEL_DEBUG;
using utilities::Logger;

// Needs the stream URL, the mode and any template of the channel's own to be set beforehand. It
// may run again on the same channel: the generated templates are rebuilt from the URL, not from
// their last result.
void Channel::ConfigureCatchupMode()
{
  // Kodi's header part ("|name=value&...") is not part of the URL patterns; it goes back on the
  // end of the template.
  const std::string& base = playlistStreamUrl.empty() ? streamUrl : playlistStreamUrl;
  const size_t bar = base.find('|');
  const std::string url = base.substr(0, bar);
  const std::string suffix = bar == std::string::npos ? std::string() : base.substr(bar);

  bool appendSuffix = true;
  switch (catchupMode)
  {
  case CATCHUP_DISABLED:
    DisableCatchup();
    return;
  case CATCHUP_DEFAULT:
  case CATCHUP_VOD:
    if (!catchupSource.empty())
    {
      // A given template keeps its own header part, and a configured one already has ours.
      appendSuffix = catchupSource.find('|') == std::string::npos;
      break;
    }
    if (catchupMode == CATCHUP_VOD)
    {
      // Without a template, the placeholder alone stands for the whole URL, and the suffix still
      // follows it.
      catchupSource = "{catchup-id}";
      break;
    }
    // Default mode without a template of its own is built the way Append is.
    [[fallthrough]];
  case CATCHUP_APPEND:
    if (!GenerateAppendCatchupSource(url))
    {
      DisableCatchup();
      return;
    }
    break;
  case CATCHUP_SHIFT:
  case CATCHUP_TIMESHIFT:
    GenerateShiftCatchupSource(url);
    break;
  case CATCHUP_FLUSSONIC:
    if (!GenerateFlussonicCatchupSource(url))
    {
      DisableCatchup();
      return;
    }
    break;
  case CATCHUP_XTREAM_CODES:
    if (!GenerateXtreamCodesCatchupSource(url))
    {
      DisableCatchup();
      return;
    }
    break;
  default:
    break;
  }
  if (appendSuffix)
    catchupSource += suffix;

  // Reads the finished template, so it has to come after the generation and the suffix.
  const catchup::CatchupSourceTraits traits =
      catchup::CatchupSourceTraits::Of(catchupSource, catchupMode);
  catchupSupportsTimeshifting = traits.supportsTimeshifting;
  catchupSourceTerminates = traits.terminates;
  catchupGranularitySeconds = traits.granularitySeconds;

  Logger::Log(LEVEL_DEBUG,
              "Channel Catchup Format string properties: %s, valid timeshifting source: %s, "
              "terminating source: %s, granularity secs: %d",
              channelName.c_str(), catchupSupportsTimeshifting ? "true" : "false",
              catchupSourceTerminates ? "true" : "false", catchupGranularitySeconds);
  if (catchupMode != CATCHUP_DISABLED)
    Logger::Log(LEVEL_DEBUG, "%s - %s - %s: %s", __func__, GetCatchupModeText(catchupMode).c_str(),
                channelName.c_str(), utilities::WebUtils::RedactUrl(catchupSource).c_str());
}

bool Channel::GenerateAppendCatchupSource(const std::string& url)
{
  // Once built, catchupSource holds the whole template; the appendix it came from is kept.
  if (catchupAppendix.empty())
    catchupAppendix = catchupSource.empty() ? settings->GetCatchupQueryFormat() : catchupSource;
  // Neither the channel nor the settings offer a query, so there is nothing to append and the
  // caller turns catch-up off.
  if (catchupAppendix.empty())
    return false;
  catchupSource = url + catchupAppendix;
  return true;
}

void Channel::GenerateShiftCatchupSource(const std::string& url)
{
  catchupSource = catchup::CatchupTemplates::Shift(url);
}

bool Channel::GenerateFlussonicCatchupSource(const std::string& url)
{
  // The current stream type goes in and the resulting one comes back, so the flag can change in
  // either direction. On failure both the template and the flag keep their values.
  const auto generated = catchup::CatchupTemplates::Flussonic(url, isCatchupTsStream);
  if (!generated)
    return false;
  catchupSource = generated->source;
  isCatchupTsStream = generated->isTsStream;
  return true;
}

bool Channel::GenerateXtreamCodesCatchupSource(const std::string& url)
{
  const auto generated = catchup::CatchupTemplates::XtreamCodes(url);
  if (!generated)
    return false;
  catchupSource = generated->source;
  // Unlike the Flussonic case, the flag is only ever raised here; one that was already set
  // survives a URL that does not show the type.
  if (generated->isTsStream)
    isCatchupTsStream = true;
  return true;
}

// Clearing the mode and the flag makes IsCatchupSupported false. The mode is overwritten, so a
// later ConfigureCatchupMode stays disabled until a caller sets a mode again. The number of days
// is kept.
void Channel::DisableCatchup()
{
  catchupMode = CATCHUP_DISABLED;
  hasCatchup = false;
  catchupSource.clear();
}

} // namespace orvane::data
