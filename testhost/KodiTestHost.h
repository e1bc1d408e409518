// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// A stand-in for Kodi in tests: it fills the dev kit's C function tables, so the add-on code runs
// its real kodi:: wrappers against it. It keeps settings in memory, serves the add-on's own
// localised strings, records log lines, notifications, PVR transfers, triggers and connection
// states, answers dialogs from a script, works on the real filesystem and does HTTP with libcurl
// the way Kodi's curl layer behaves. Every operation is thread-safe.

#include <kodi/AddonBase.h>
#include <kodi/Filesystem.h>
#include <kodi/General.h>
#include <kodi/addon-instance/PVR.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace testhost
{

struct LogLine
{
  int level;
  std::string text;
};

struct Notification
{
  int type;
  std::string heading;
  std::string text;
  std::string image;
  unsigned int displayMs;
  bool sound;
  unsigned int messageMs;
};

// One request made through Kodi's curl layer, as the add-on described it.
struct CurlRequest
{
  std::string url;
  std::string method; // what went on the wire: GET, POST, DELETE, ...
  std::string body; // decoded "postdata"
  std::vector<std::tuple<int, std::string, std::string>> options; // (type, name, value)
  unsigned int openFlags = 0;
  long status = 0; // 0 when no answer came
  bool opened = false;
};

struct ProgressDialogState
{
  std::string heading;
  std::map<unsigned int, std::string> lines;
  bool canCancel = false;
  bool barShown = false;
  bool opened = false;
  int percentage = 0;
  int polls = 0;
  bool deleted = false;
};

struct SelectCall
{
  std::string heading;
  std::vector<std::string> entries;
  int selected;
};

struct KeyboardCall
{
  std::string heading;
  std::string initialText;
  bool allowEmpty;
  bool hidden;
};

class KodiHost
{
public:
  // The one host of the process (Kodi's tables are process-wide).
  static KodiHost& Get();

  // Clears all state and gives the add-on a fresh, empty user folder.
  void Reset();
  // What ADDON_Create receives, and what code linked into the test sees as Kodi.
  AddonGlobalInterface* Interface();

  // Settings, as Kodi stores them (typed).
  void SetString(const std::string& key, const std::string& value);
  void SetInt(const std::string& key, int value);
  void SetBool(const std::string& key, bool value);
  void RemoveSetting(const std::string& key);
  std::optional<std::string> GetString(const std::string& key) const;
  std::optional<int> GetInt(const std::string& key) const;
  std::optional<bool> GetBool(const std::string& key) const;
  // Writes the add-on made, "key=value" in call order.
  std::vector<std::string> SettingWrites() const;
  // Like Kodi: after every write by the add-on, report every stored setting back to it.
  void SetReportSettingWrites(bool report);
  // The deepest nesting of such reports seen (1 = no report caused another).
  int MaxSettingReportDepth() const;

  // Localised strings: the add-on's own strings.po plus Kodi's ids the add-on uses.
  void LoadStrings(const std::string& poFile);
  void SetLocalizedString(long id, const std::string& text);

  std::string UserPath() const; // with trailing slash
  std::string AddonPath() const;
  void SetAddonPath(const std::string& path);

  std::vector<LogLine> Log() const;
  bool LogContains(const std::string& text) const;
  size_t CountLogLines(int level, const std::string& text) const;
  void ClearLog();

  std::vector<Notification> Notifications() const;
  void ClearNotifications();

  void SetAddonAvailable(const std::string& id, const std::string& version, bool enabled);

  // Kodi 21's curl layer: the open of a URL whose server cannot be reached succeeds, and the
  // answer reads as empty, without a status line. Off (Kodi 20: the open fails) unless set;
  // Reset() turns it off.
  void SetUnreachableFailsOnRead(bool failOnRead);

  std::vector<CurlRequest> CurlRequests() const;
  void ClearCurlRequests();
  // Forgets every log line, notification, request and setting write recorded so far, so that a
  // long run in one host (a fuzz target's millions of inputs) does not pile them up.
  void ClearRecords();

  // Requests through the curl layer whose URL (without Kodi's "|headers" part) starts with
  // urlPrefix are answered with status 200 and this body, without any connection; the longest
  // matching prefix wins. The body is shared by the open handles, not copied. Requests are
  // recorded as usual. Reset() forgets every such answer.
  void ServeFromMemory(const std::string& urlPrefix, std::string body);
  void StopServingFromMemory(const std::string& urlPrefix);

  // Dialog script: answers are taken in order; an empty script cancels.
  void QueueSelectAnswer(int index);
  void QueueKeyboardAnswer(bool confirmed, const std::string& text);
  // The next progress dialog reports "cancelled" after this many polls (-1: never).
  void SetProgressCancelAfterPolls(int polls);
  std::vector<SelectCall> SelectCalls() const;
  std::vector<KeyboardCall> KeyboardCalls() const;
  std::vector<ProgressDialogState> ProgressDialogs() const;

  // Open file and curl handles not yet closed.
  int OpenHandles() const;

  struct State;
  State& Internal() { return *state; }

private:
  KodiHost();
  std::unique_ptr<State> state;
};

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

  struct Recorder;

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
  std::unique_ptr<Recorder> recorder;
};

} // namespace testhost
