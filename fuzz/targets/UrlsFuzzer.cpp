// SPDX-License-Identifier: GPL-2.0-or-later
// Text that reaches the URL utilities (server addresses typed by users, URLs from the server and
// the playlist) and the guide's date reader.
#include "FuzzHost.h"
#include "jellyfin/ServerTime.h"
#include "settings/InstanceSettings.h"
#include "utilities/WebUtils.h"

using namespace nivra::fuzz;
using orvane::jellyfin::FormatIso8601;
using orvane::jellyfin::ParseIso8601;
using orvane::utilities::WebUtils;

// Most results are dropped on purpose: those calls only have to return for whatever text comes in.
// The split authority and the date round trip are also checked with Require.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text = Text(data, size);

  WebUtils::UrlAuthority authority;
  // Equal offsets pass, so an empty host or an authority that ends the text is accepted; offsets
  // out of order or past the end are not.
  if (WebUtils::SplitAuthority(text, authority))
    Require(authority.hostBegin <= authority.hostEnd &&
                authority.hostEnd <= authority.authorityEnd &&
                authority.authorityEnd <= text.size(),
            "the authority lies inside the URL");
  // The text takes both sides of the comparison, first as the URL, then as the origin.
  WebUtils::IsOnOrigin(text, SERVER);
  WebUtils::IsOnOrigin(SERVER + "/Videos/1/stream", text);
  WebUtils::IsLoopbackHost(text);
  WebUtils::UrlEncode(text);
  WebUtils::IsHttpUrl(text);
  WebUtils::IsNfsUrl(text);
  WebUtils::IsSpecialUrl(text);
  WebUtils::RedactUrl(text);

  // Stored before the settings object is built, so the getters below work on this input's address.
  Host().SetString("jellyfinServerAddress", text);
  const orvane::settings::InstanceSettings settings;
  settings.GetJellyfinBaseUrl();
  settings.GetJellyfinHost();
  settings.IsInsecureRemoteConnection();
  settings.GetConnectionCheckUrl();

  const time_t time = ParseIso8601(text);
  // Zero is skipped even if the range includes it. The comparison is between times, not texts, so
  // another spelling of the same instant passes.
  if (time != 0 && time >= FIRST_SERVER_TIME && time <= LAST_SERVER_TIME)
    Require(ParseIso8601(FormatIso8601(time)) == time,
            "a date read from the server is written back as the same date");
  return 0;
}
