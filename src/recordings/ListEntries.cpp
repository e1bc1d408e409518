// SPDX-License-Identifier: GPL-2.0-or-later
#include "recordings/ListEntries.h"

namespace orvane::recordings
{

// Copies the add-on's compact list entries into the records Kodi takes. Each ToKodi builds a new
// record from all fields of its entry and leaves the entry unchanged, passing "not available"
// defaults on as they are. A field added to an entry reaches Kodi only once it is set here.
kodi::addon::PVRRecording RecordingEntry::ToKodi() const
{
  kodi::addon::PVRRecording recording;
  recording.SetRecordingId(id);
  recording.SetTitle(title);
  recording.SetEpisodeName(episodeName);
  recording.SetPlot(plot);
  recording.SetChannelName(channelName);
  recording.SetIconPath(iconPath);
  recording.SetDirectory(directory);
  recording.SetFirstAired(firstAired);
  recording.SetGenreDescription(genre);
  recording.SetFlags(flags);
  recording.SetEPGEventId(epgEventId);
  recording.SetChannelUid(channelUid);
  recording.SetRecordingTime(recordingTime);
  recording.SetDuration(duration);
  recording.SetSeriesNumber(seriesNumber);
  recording.SetEpisodeNumber(episodeNumber);
  recording.SetYear(year);
  recording.SetPlayCount(playCount);
  recording.SetLastPlayedPosition(lastPlayedPosition);
  return recording;
}

// Margins are passed on in minutes, while start and end are time_t values; the margins are not
// worked into the times.
kodi::addon::PVRTimer TimerEntry::ToKodi() const
{
  kodi::addon::PVRTimer timer;
  timer.SetClientIndex(clientIndex);
  timer.SetParentClientIndex(parentClientIndex);
  timer.SetTimerType(timerType);
  timer.SetState(state);
  timer.SetTitle(title);
  timer.SetSummary(summary);
  timer.SetClientChannelUid(channelUid);
  timer.SetStartTime(start);
  timer.SetEndTime(end);
  timer.SetMarginStart(marginStart);
  timer.SetMarginEnd(marginEnd);
  timer.SetEPGUid(epgUid);
  timer.SetWeekdays(weekdays);
  timer.SetPreventDuplicateEpisodes(preventDuplicateEpisodes);
  return timer;
}

} // namespace orvane::recordings
