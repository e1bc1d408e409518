// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <kodi/addon-instance/pvr/Recordings.h>
#include <kodi/addon-instance/pvr/Timers.h>

#include <ctime>
#include <string>

namespace orvane::recordings
{

// The lists keep what Kodi shows of each recording and timer in records of their own, the size
// of their texts, and fill Kodi's record only when they hand an entry over: Kodi 20's records
// have fixed text fields (12,408 bytes a recording, 5,224 a timer), ten times a realistic item of
// the server's answer. The defaults are those of Kodi's records.

struct RecordingEntry
{
  std::string id;
  std::string title;
  std::string episodeName;
  std::string plot;
  std::string channelName;
  std::string iconPath;
  std::string directory;
  std::string firstAired;
  std::string genre;
  unsigned int flags = 0;
  unsigned int epgEventId = 0;
  int channelUid = PVR_RECORDING_VALUE_NOT_AVAILABLE;
  time_t recordingTime = 0;
  int duration = PVR_RECORDING_VALUE_NOT_AVAILABLE;
  int seriesNumber = PVR_RECORDING_INVALID_SERIES_EPISODE;
  int episodeNumber = PVR_RECORDING_INVALID_SERIES_EPISODE;
  int year = 0;
  int playCount = PVR_RECORDING_VALUE_NOT_AVAILABLE;
  int lastPlayedPosition = PVR_RECORDING_VALUE_NOT_AVAILABLE;

  kodi::addon::PVRRecording ToKodi() const;
};

struct TimerEntry
{
  unsigned int clientIndex = 0;
  unsigned int parentClientIndex = 0;
  unsigned int timerType = PVR_TIMER_TYPE_NONE;
  PVR_TIMER_STATE state = PVR_TIMER_STATE_NEW;
  std::string title;
  std::string summary;
  int channelUid = PVR_TIMER_VALUE_NOT_AVAILABLE;
  time_t start = 0;
  time_t end = 0;
  unsigned int marginStart = 0; // minutes
  unsigned int marginEnd = 0;
  unsigned int epgUid = 0;
  unsigned int weekdays = PVR_WEEKDAY_NONE;
  unsigned int preventDuplicateEpisodes = 0;

  kodi::addon::PVRTimer ToKodi() const;
};

} // namespace orvane::recordings
