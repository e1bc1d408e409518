// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "Guarded.h"

#include <kodi/AddonBase.h>
#include <kodi/addon-instance/PVR.h>

#include <ctime>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace testhost
{

// Deep copy of an EPG_TAG: its texts point into the add-on's object and live only during the call.
struct EpgEntry
{
  EPG_TAG tag{};
  std::string title, plot, plotOutline, episodeName, iconPath, genreDescription, firstAired,
      originalTitle, seriesLink;
};

// What one PVR instance sent to Kodi.
struct PvrRecord
{
  int channelTriggers = 0;
  int groupTriggers = 0;
  int recordingTriggers = 0;
  int timerTriggers = 0;
  std::vector<unsigned int> epgTriggers;
  std::vector<std::tuple<std::string, PVR_CONNECTION_STATE, std::string>> connectionStates;
  std::vector<PVR_CHANNEL> channels;
  std::vector<PVR_CHANNEL_GROUP> groups;
  std::vector<PVR_CHANNEL_GROUP_MEMBER> members;
  std::vector<EpgEntry> epg;
  std::vector<PVR_RECORDING> recordings;
  std::vector<PVR_TIMER> timers;
};

// The structures Kodi hands to CreateInstance for one PVR instance, at stable addresses.
class PvrInstance
{
public:
  explicit PvrInstance(int type = ADDON_INSTANCE_PVR, const std::string& id = "instance-1");
  ~PvrInstance();
  PvrInstance(const PvrInstance&) = delete;
  PvrInstance& operator=(const PvrInstance&) = delete;

  KODI_ADDON_INSTANCE_STRUCT* Struct() { return &instance; }
  AddonInstance_PVR* Pvr() { return &pvr; }
  PVR_HANDLE Handle() { return &handle; }
  // Kodi's side of the instance, filled by the add-on's constructor.
  KodiToAddonFuncTable_PVR& ToAddon() { return toAddon; }

  PvrRecord Record() const;
  void ClearRecord();

  // Calls of Kodi's glue that collect lists; each clears what was recorded before.
  PVR_ERROR GetChannels(bool radio);
  PVR_ERROR GetChannelGroups(bool radio);
  PVR_ERROR GetChannelGroupMembers(const PVR_CHANNEL_GROUP& group);
  PVR_ERROR GetEpg(int channelUid, time_t start, time_t end);
  PVR_ERROR GetRecordings(bool deleted);
  PVR_ERROR GetTimers();

  // The same calls as several Kodi threads make them at once: each call has a handle of its own,
  // and what it transferred comes back with it instead of going into the record.
  struct Listing
  {
    PVR_ERROR error = PVR_ERROR_UNKNOWN;
    PvrRecord transferred;
  };
  Listing ListChannels(bool radio);
  Listing ListChannelGroups(bool radio);
  Listing ListChannelGroupMembers(const PVR_CHANNEL_GROUP& group);
  Listing ListEpg(int channelUid, time_t start, time_t end);
  Listing ListRecordings(bool deleted);
  Listing ListTimers();

  // A stream-property call as Kodi makes it: its glue copies into an array of Kodi's size.
  // overflow is set when the glue wrote past that array.
  struct StreamProperties
  {
    PVR_ERROR error = PVR_ERROR_UNKNOWN;
    std::vector<std::pair<std::string, std::string>> properties;
    bool overflow = false;
  };
  StreamProperties GetChannelStreamProperties(const PVR_CHANNEL& channel);
  StreamProperties GetEPGTagStreamProperties(const EPG_TAG& tag);
  StreamProperties GetRecordingStreamProperties(const PVR_RECORDING& recording);

private:
  std::string id;
  std::string version = ADDON_INSTANCE_VERSION_PVR;
  std::string userPath;
  std::string clientPath;
  KODI_ADDON_INSTANCE_INFO info{};
  KODI_ADDON_INSTANCE_FUNC functions{};
  KODI_ADDON_INSTANCE_FUNC_CB callbacks{};
  AddonProperties_PVR props{};
  AddonToKodiFuncTable_PVR toKodi{};
  KodiToAddonFuncTable_PVR toAddon{};
  AddonInstance_PVR pvr{};
  KODI_ADDON_INSTANCE_STRUCT instance{};
  PVR_HANDLE_STRUCT handle{};
  // What the instance's Kodi table calls record; their kodiInstance.
  Guarded<PvrRecord> record;
};

} // namespace testhost
