// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "data/CatchupMode.h"

#include <kodi/addon-instance/pvr/Channels.h>

#include <map>
#include <memory>
#include <string>

namespace orvane::settings
{
class InstanceSettings;
} // namespace orvane::settings

namespace orvane::data
{

// One TV or radio channel: what Kodi shows, how it is streamed and how it is played back in time.
// A plain value: the loader fills one, the channel collection keeps a copy, and playback works on
// copies handed out with UpdateTo. Copies share the settings pointer.
class Channel
{
public:
  explicit Channel(std::shared_ptr<settings::InstanceSettings> settings);

  // Copies every member except the settings pointer into other.
  void UpdateTo(Channel& other) const;
  // Fills Kodi's channel record; the archive flag is IsCatchupSupported().
  void UpdateTo(kodi::addon::PVRChannel& channel) const;

  // Catch-up declared, with a mode and at least one day.
  bool IsCatchupSupported() const;

  // Sets the stream URL. For http(s) URLs the properties "http-user-agent" and "http-referrer"
  // become the URL's "user-agent" and "referer" headers (and are removed); the "inputstream"
  // property is noted as the stream's input stream. Properties added later take effect only at
  // the next call.
  void SetStreamURL(const std::string& url);
  const std::string& GetStreamURL() const { return streamUrl; }
  // The "inputstream" property as it was when the stream URL was last set.
  const std::string& GetInputStreamName() const { return inputStreamName; }

  // Moves a non-empty property into the stream URL as a header and removes the property.
  void TryToAddPropertyAsHeader(const std::string& propertyName, const std::string& headerName);
  // The property's value, or "" when absent.
  std::string GetProperty(const std::string& name) const;
  // Adds the property unless one of that name exists; an existing value is kept.
  void AddProperty(const std::string& name, const std::string& value);
  void RemoveProperty(const std::string& name);

  // -1 is kept (a valid stored value, though not catch-up capable); other negatives become 0.
  void SetCatchupDays(int days);
  static std::string GetCatchupModeText(const CatchupMode& mode);

  // Restores every member but the settings pointer to its construction default.
  void Reset();

  bool isRadio = false;
  int uniqueId = 0; // set when the channel is added to the collection; never negative
  int channelNumber = 0;
  int subChannelNumber = 0;
  std::string channelName;
  std::string iconPath;
  // The matched reference-playlist entry's URL; catch-up templates are built from it when set.
  std::string playlistStreamUrl;
  bool hasCatchup = false;
  CatchupMode catchupMode = CATCHUP_DISABLED;
  int catchupDays = 0;
  std::string catchupSource;
  bool isCatchupTsStream = false;
  bool catchupSupportsTimeshifting = false;
  bool catchupSourceTerminates = false;
  int catchupGranularitySeconds = 1;
  int catchupCorrectionSeconds = 0;
  std::string jellyfinChannelId;
  // Kodi stream properties and the add-on's own "nivra-" options.
  std::map<std::string, std::string> properties;
  std::shared_ptr<settings::InstanceSettings> settings;
  // The query the Append mode added, kept so that configuring catch-up again does not append
  // the generated template to itself.
  std::string catchupAppendix;

private:
  std::string streamUrl;
  std::string inputStreamName;
};

} // namespace orvane::data
