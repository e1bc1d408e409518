// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <optional>
#include <string>

namespace orvane::catchup
{

// A catch-up URL template derived from a live stream URL.
struct GeneratedTemplate
{
  std::string source;
  bool isTsStream = false; // the template addresses an MPEG-TS stream
};

// Builds catch-up URL templates from a channel's live URL (without Kodi's "|" header part).
// The URL forms are read by scans linear in the URL's length; all functions are reentrant.
class CatchupTemplates
{
public:
  // The live URL with "utc={utc}&lutc={lutc}" added to its query.
  static std::string Shift(const std::string& url);
  // Flussonic's timeshift form for an ".../mpegts" or ".../<list>.m3u8" URL, or for any other
  // URL with a path (whose TS-ness is then the caller's knownTsStream). Empty when the URL has
  // no such form.
  static std::optional<GeneratedTemplate> Flussonic(const std::string& url, bool knownTsStream);
  // Xtream codes' timeshift form for "<host>/[live/]<user>/<password>/<id>[.m3u8]". A URL
  // without extension is an MPEG-TS stream. Empty when the URL has no such form.
  static std::optional<GeneratedTemplate> XtreamCodes(const std::string& url);
};

} // namespace orvane::catchup
