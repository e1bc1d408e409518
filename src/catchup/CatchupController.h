// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "utilities/Clock.h"

#include <kodi/addon-instance/pvr/EPG.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace orvane::data
{
class Channel;
} // namespace orvane::data

namespace orvane::settings
{
class InstanceSettings;
} // namespace orvane::settings

namespace orvane::catchup
{
// The catch-up window of the current catch-up playback, and what Kodi's
// "inputstream.ffmpegdirect" needs to play it: the filled template URL and the properties that
// describe the window. Holds no lock: the instance serialises its stream requests around it.
class CatchupController
{
public:
  using Properties = std::map<std::string, std::string>;

  explicit CatchupController(
      std::shared_ptr<settings::InstanceSettings>& settings,
      std::shared_ptr<const utilities::Clock> clock = utilities::Clock::System());

  // A live request of a channel: with a timeshifting template, the channel plays as live from
  // the buffer an earlier guide playback left.
  void ProcessChannelForPlayback(const data::Channel& channel, Properties& properties);
  // A guide entry played as live: the window reaches from the catch-up days (or the programme's
  // start, when earlier) to now, positioned at the programme's start.
  void ProcessEPGTagForTimeshiftedPlayback(const kodi::addon::PVREPGTag& tag,
                                           const data::Channel& channel, Properties& properties);
  // A guide entry played as a video: the programme with the begin and end buffers.
  void ProcessEPGTagForVideoPlayback(const kodi::addon::PVREPGTag& tag,
                                     const data::Channel& channel, Properties& properties);
  // The channel's template filled for the window's position; the live form of its stream URL
  // when the position is not in the past; "" before any window was set.
  std::string GetCatchupUrl(const data::Channel& channel) const;
  // The channel's stream URL with the programme's times filled.
  std::string ProcessStreamUrl(const data::Channel& channel) const;
  // A live URL with only the "now" placeholders filled.
  static std::string FormatLiveUrl(const std::string& url, const data::Channel& channel,
                                   const utilities::Clock& clock);
  std::string GetCatchupUrlFormatString(const data::Channel& channel) const;
  void SetCatchupInputStreamProperties(bool playbackAsLive, const data::Channel& channel,
                                       Properties& properties);

  // A guide entry is being played as live; the next live request of a catch-up channel takes the
  // catch-up path.
  bool IsTimeshiftedEpgPlayback() const { return timeshiftedEpgPlayback; }

private:
  static std::string FormatDateTimeNowOnly(const std::string& url, int timezoneShift,
                                           int programmeStart, int duration,
                                           const utilities::Clock& clock);

  int64_t catchupStartTime = 0;
  int64_t catchupEndTime = 0;
  int64_t timeshiftBufferStartTime = 0;
  int64_t timeshiftBufferOffset = 0; // seconds after catchupStartTime to play from
  bool epgBuffersApplied = false;
  bool timeshiftedEpgPlayback = false;
  int64_t programmeStartTime = 0;
  int64_t programmeEndTime = 0;
  std::shared_ptr<settings::InstanceSettings> settings;
  std::shared_ptr<const utilities::Clock> clock;
};

} // namespace orvane::catchup
