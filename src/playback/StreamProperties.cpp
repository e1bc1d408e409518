// SPDX-License-Identifier: GPL-2.0-or-later
#include "playback/StreamProperties.h"

#include "data/Channel.h"
#include "kit/DevKit.h"
#include "settings/InstanceSettings.h"
#include "utilities/InputStreams.h"
#include "utilities/Logger.h"
#include "utilities/StreamUtils.h"
#include "utilities/WebUtils.h"

#include <algorithm>

namespace orvane::playback
{

using utilities::Logger;
using utilities::StreamUtils;
using utilities::WebUtils;

namespace
{

// Builds the list of properties that tells Kodi how to play a stream. AddLive, AddCatchup and
// AddRecording first take the server's token out of the URL, then choose the input stream and
// append its options; live streams and recordings get the token back as a request header through
// CredentialFor, which refuses URLs off the server's origin. All of them append through
// AppendStreamProperty, which enforces Kodi's limit on the count. Since the list is shared and
// limited, what is appended first keeps its place.
const std::string PLAY_SESSION_PROPERTY = "pvr.nivra.playsessionid";
const std::string AUTHORIZATION_HEADER = "Authorization";
// The value of the in-progress input stream setting at which AddRecording chooses
// inputstream.adaptive.
constexpr int IN_PROGRESS_WITH_ADAPTIVE = 0;

// "streamurl" and the MIME type of the stream type, when it has one.
void AddUrlAndMimeType(StreamPropertyList& properties, const std::string& url,
                       utilities::StreamType type)
{
  AppendStreamProperty(properties, PVR_STREAM_PROPERTY_STREAMURL, url);
  const std::string mimeType = StreamUtils::GetMimeType(type);
  if (!mimeType.empty())
    AppendStreamProperty(properties, PVR_STREAM_PROPERTY_MIMETYPE, mimeType);
}

// "inputstream" and the manifest type of the stream type, when it has one.
void AddInputStream(StreamPropertyList& properties, const std::string& inputStream,
                    utilities::StreamType type)
{
  AppendStreamProperty(properties, PVR_STREAM_PROPERTY_INPUTSTREAM, inputStream);
  const std::string manifestType = StreamUtils::GetManifestType(type);
  // Input stream add-ons read their options under their own name, so the name is the prefix here.
  if (!manifestType.empty())
    AppendStreamProperty(properties, inputStream + ".manifest_type", manifestType);
}

} // namespace

void AppendStreamProperty(StreamPropertyList& properties, const std::string& name,
                          const std::string& value)
{
  // With the limit of 30, a list of 29 takes one more (29 + 1 = 30), and a full one drops the
  // property.
  if (!HasRoomForStreamProperties(properties, 1))
  {
    Logger::Log(utilities::LEVEL_ERROR, "%s - Kodi takes %zu stream properties; dropping %s",
                __func__, kit::MAX_STREAM_PROPERTIES, name.c_str());
    return;
  }
  // This only logs; the property is still appended below. The size logged is that of the longer of
  // name and value, and the value goes through RedactUrl because it may be a URL.
  if (name.size() > kit::MAX_STREAM_PROPERTY_TEXT || value.size() > kit::MAX_STREAM_PROPERTY_TEXT)
    Logger::Log(utilities::LEVEL_ERROR,
                "%s - Stream property %s is %zu bytes long; Kodi cuts it at %zu: %s", __func__,
                name.c_str(), std::max(name.size(), value.size()), kit::MAX_STREAM_PROPERTY_TEXT,
                WebUtils::RedactUrl(value).c_str());
  properties.emplace_back(name, value);
}

bool HasRoomForStreamProperties(const StreamPropertyList& properties, size_t count)
{
  return properties.size() + count <= kit::MAX_STREAM_PROPERTIES;
}

// Takes the input stream from forceFfmpegDirect first, then the channel's property, then the
// settings. The choice also decides where the credential goes, so it is made before the URL is
// appended.
void StreamPropertyBuilder::AddLive(StreamPropertyList& properties, const std::string& streamUrl,
                                    utilities::StreamType type, const data::Channel& channel,
                                    bool forceFfmpegDirect) const
{
  const std::string url = WithoutToken(streamUrl);
  const std::string property = channel.GetProperty("inputstream");
  const std::string chosen =
      property.empty() ? utilities::inputstreams::ForSetting(settings.GetInputStream()) : property;
  // Forcing ffmpegdirect rules out adaptive even when the channel or the settings name it;
  // otherwise the URL would go out without its credential while ffmpegdirect plays it.
  const bool adaptive = !forceFfmpegDirect && chosen == utilities::inputstreams::ADAPTIVE;
  // For adaptive the URL stays bare and AddAdaptiveCredential supplies the header below. Every
  // other choice, Kodi's own player included, gets it within the URL.
  AddUrlAndMimeType(properties, adaptive ? url : WithCredential(url), type);
  if (forceFfmpegDirect || chosen == utilities::inputstreams::FFMPEGDIRECT)
  {
    AddInputStream(properties, utilities::inputstreams::FFMPEGDIRECT, type);
    AppendStreamProperty(properties, utilities::inputstreams::FFMPEGDIRECT + ".is_realtime_stream",
                         "true");
    if (settings.GetTimeshiftEnabled())
      AppendStreamProperty(properties, utilities::inputstreams::FFMPEGDIRECT + ".stream_mode",
                           "timeshift");
  }
  else if (adaptive)
  {
    AddInputStream(properties, utilities::inputstreams::ADAPTIVE, type);
    AddAdaptiveCredential(properties, url);
  }
  else if (!chosen.empty())
  {
    // Any other input stream is passed on by name, without a manifest type. With an empty choice
    // no input stream is set and Kodi plays the URL itself.
    AppendStreamProperty(properties, PVR_STREAM_PROPERTY_INPUTSTREAM, chosen);
  }
}

// Unlike AddLive and AddRecording, this adds no credential to the URL, not even on the server's
// origin.
void StreamPropertyBuilder::AddCatchup(
    StreamPropertyList& properties, const std::string& url, bool isTsStream,
    const std::map<std::string, std::string>& catchupProperties) const
{
  // The type is found from the URL as it came, before the token is taken out.
  const utilities::StreamType type = StreamUtils::GetStreamType(url, "", isTsStream);
  AddUrlAndMimeType(properties, WithoutToken(url), type);
  AddInputStream(properties, utilities::inputstreams::FFMPEGDIRECT, type);
  // Among them the stream's URL and its catch-up template.
  for (const auto& [name, value] : catchupProperties)
    AppendStreamProperty(properties, name, WithoutToken(value));
}

void StreamPropertyBuilder::AddRecording(StreamPropertyList& properties,
                                         const std::string& streamUrl, bool inProgress) const
{
  const std::string url = WithoutToken(streamUrl);
  // Both conditions are needed: a finished recording is played without an input stream property
  // whatever the setting says.
  const bool adaptive =
      inProgress && settings.GetInProgressInputStream() == IN_PROGRESS_WITH_ADAPTIVE;
  AppendStreamProperty(properties, PVR_STREAM_PROPERTY_STREAMURL,
                       adaptive ? url : WithCredential(url));
  AppendStreamProperty(properties, PVR_STREAM_PROPERTY_ISREALTIMESTREAM,
                       inProgress ? "true" : "false");
  if (!adaptive)
    return;
  // The server remuxes a growing recording into an HLS live playlist.
  AppendStreamProperty(properties, PVR_STREAM_PROPERTY_INPUTSTREAM,
                       utilities::inputstreams::ADAPTIVE);
  AppendStreamProperty(properties, PVR_STREAM_PROPERTY_MIMETYPE, "application/vnd.apple.mpegurl");
  AppendStreamProperty(properties, utilities::inputstreams::ADAPTIVE + ".manifest_type",
                       StreamUtils::GetManifestType(utilities::StreamType::HLS));
  // Makes inputstream.adaptive start at the beginning of the playlist's buffer rather than at its
  // live end, so a recording in progress plays from its start.
  AppendStreamProperty(properties, utilities::inputstreams::ADAPTIVE + ".play_timeshift_buffer",
                       "true");
  AddAdaptiveCredential(properties, url);
}

std::string StreamPropertyBuilder::WithoutToken(const std::string& url) const
{
  return WebUtils::WithoutServerToken(url, settings.GetJellyfinBaseUrl(),
                                      settings.GetJellyfinAccessToken());
}

std::string StreamPropertyBuilder::CredentialFor(const std::string& url) const
{
  const std::string token = settings.GetJellyfinAccessToken();
  // Without a token there is nothing to send, and the origin test keeps the token from any other
  // host a URL names. Callers take "" to mean that no header is added.
  if (token.empty() || !WebUtils::IsOnOrigin(url, settings.GetJellyfinBaseUrl()))
    return "";
  // The server reads the token from this form on every version, legacy authorisation on or off;
  // the rest of the caller's identity it takes from the device the token was issued to.
  return "MediaBrowser Token=\"" + token + "\"";
}

std::string StreamPropertyBuilder::WithCredential(const std::string& url) const
{
  const std::string credential = CredentialFor(url);
  return credential.empty()
             ? url
             : StreamUtils::AddHeaderToStreamUrl(url, AUTHORIZATION_HEADER, credential);
}

// Expects a URL already stripped of its token, and appends nothing when CredentialFor gives "".
// Otherwise it takes two places in the list.
void StreamPropertyBuilder::AddAdaptiveCredential(StreamPropertyList& properties,
                                                  const std::string& url) const
{
  const std::string credential = CredentialFor(url);
  if (credential.empty())
    return;
  // Kodi 20's inputstream.adaptive sends its stream headers with manifests too; Kodi 21's takes
  // the manifest headers for the manifest and its variant playlists.
  const std::string option = StreamUtils::HeaderOption(AUTHORIZATION_HEADER, credential);
  AppendStreamProperty(properties, utilities::inputstreams::ADAPTIVE + ".manifest_headers", option);
  AppendStreamProperty(properties, utilities::inputstreams::ADAPTIVE + ".stream_headers", option);
}

// Asks for room for two although it appends one: a list of 28 takes the property (28 + 2 = 30),
// while a list of 29 drops it and logs so.
void StreamPropertyBuilder::AddChannelProperties(StreamPropertyList& properties,
                                                 const data::Channel& channel)
{
  for (const auto& [name, value] : channel.properties)
  {
    // AddLive reads the channel's input stream itself, so copying it here could list it twice. The
    // rfind from position 0 tests for a prefix: "nivra-x" is skipped, "my-nivra-x" is kept.
    if (name == PVR_STREAM_PROPERTY_INPUTSTREAM || name.rfind("nivra-", 0) == 0)
      continue;
    // One place is kept for the play session property.
    if (HasRoomForStreamProperties(properties, 2))
      AppendStreamProperty(properties, name, value);
    else
      Logger::Log(utilities::LEVEL_ERROR,
                  "%s - Kodi takes %zu stream properties; dropping channel property %s", __func__,
                  kit::MAX_STREAM_PROPERTIES, name.c_str());
  }
}

// The place AddChannelProperties keeps free is there only if nothing else is appended between that
// call and this one.
void StreamPropertyBuilder::AddPlaySession(StreamPropertyList& properties,
                                           const std::string& playSessionId)
{
  if (!playSessionId.empty())
    AppendStreamProperty(properties, PLAY_SESSION_PROPERTY, playSessionId);
}

} // namespace orvane::playback
