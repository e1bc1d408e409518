// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "utilities/StreamUtils.h"

#include <kodi/addon-instance/pvr/General.h>

#include <map>
#include <string>
#include <vector>

namespace orvane::data
{
class Channel;
} // namespace orvane::data

namespace orvane::settings
{
class InstanceSettings;
} // namespace orvane::settings

namespace orvane::playback
{
using StreamPropertyList = std::vector<kodi::addon::PVRStreamProperty>;

// Appends a stream property as Kodi will receive it. Kodi takes at most 30 properties and cuts
// every name and value at 1023 bytes: a property past the 30th is dropped, and one that would be
// cut is handed over as it is; both with an error log (URLs redacted), never silently.
void AppendStreamProperty(StreamPropertyList& properties, const std::string& name,
                          const std::string& value);

// True while the list has room for count more properties.
bool HasRoomForStreamProperties(const StreamPropertyList& properties, size_t count);

// Turns a resolved stream and the settings into the properties Kodi plays it with: the URL, its
// MIME type, and the input-stream add-on with its options. Every property goes through
// AppendStreamProperty. Makes no request; the settings must outlive the builder.
//
// No URL carries the access token: Kodi and its input streams log the URLs they open, and a URL
// may name another host. The server's token parameters are taken out of every URL of any host
// (WebUtils::WithoutServerToken). A live or recorded stream on the server's origin is handed over
// with the token in an "Authorization" request header instead, which Kodi's players send with the
// playlist, every variant playlist and every segment: for Kodi's own player and
// inputstream.ffmpegdirect in the URL's "|" header part, for inputstream.adaptive in its manifest
// and stream header properties. No other host gets it.
class StreamPropertyBuilder
{
public:
  explicit StreamPropertyBuilder(const settings::InstanceSettings& settings) : settings(settings) {}

  // A live stream of the channel: the input stream is the one the channel's "inputstream"
  // property names, else the one the settings choose; forceFfmpegDirect (catch-up channels
  // played as live) takes ffmpegdirect whatever they say.
  void AddLive(StreamPropertyList& properties, const std::string& url, utilities::StreamType type,
               const data::Channel& channel, bool forceFfmpegDirect) const;
  // A catch-up URL played through ffmpegdirect, with the catch-up window's properties.
  void AddCatchup(StreamPropertyList& properties, const std::string& url, bool isTsStream,
                  const std::map<std::string, std::string>& catchupProperties) const;
  // A recording; one still being written plays as a growing live stream, through
  // inputstream.adaptive when the settings ask for it.
  void AddRecording(StreamPropertyList& properties, const std::string& url, bool inProgress) const;
  // The channel's own properties from the playlist, but for what the add-on decides itself: the
  // input stream and its own "nivra-" options.
  static void AddChannelProperties(StreamPropertyList& properties, const data::Channel& channel);
  // "pvr.nivra.playsessionid", when there is a play session.
  static void AddPlaySession(StreamPropertyList& properties, const std::string& playSessionId);

private:
  // url without the server's token.
  std::string WithoutToken(const std::string& url) const;
  // The "Authorization" header value that authorises a request for url; "" for a URL off the
  // server's origin, or without sign-in.
  std::string CredentialFor(const std::string& url) const;
  // url with the credential in Kodi's header part, for Kodi's player and ffmpegdirect.
  std::string WithCredential(const std::string& url) const;
  // inputstream.adaptive's header properties with the credential, for its manifests and segments.
  void AddAdaptiveCredential(StreamPropertyList& properties, const std::string& url) const;

  const settings::InstanceSettings& settings;
};

} // namespace orvane::playback
