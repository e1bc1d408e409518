// SPDX-License-Identifier: GPL-2.0-or-later
// The timer half of the recording manager: the timer types offered to Kodi, timers and series
// timers loaded from the server, and creating and deleting them.
#include "recordings/RecordingManager.h"

#include "jellyfin/AnswerValues.h"
#include "jellyfin/JellyfinClient.h"
#include "jellyfin/ServerTime.h"
#include "livetv/ChannelLoader.h"
#include "recordings/ListItems.h"
#include "utilities/Logger.h"
#include "utilities/Toast.h"
#include "utilities/WebUtils.h"

#include <kodi/AddonBase.h>

#include <algorithm>
#include <array>
#include <exception>

namespace orvane::recordings
{

using utilities::Logger;
using utilities::Toast;
using utilities::WebUtils;

namespace
{

// Kodi's timer type ids.
constexpr unsigned int TYPE_GUIDE = 1;
// Given by BuildTimer to a timer that names a series rule. AddTimerInternal has no case for it, so
// Kodi cannot create one.
constexpr unsigned int TYPE_SERIES_GENERATED = 2;
// The only type kept in seriesTimers and seriesTimerIds; DeleteTimer chooses its id map and its
// server path by it.
constexpr unsigned int TYPE_SERIES_RULE = 3;
// Timers of this type alone can have a ManualWindow, which holds the times the user asked for when
// the server takes those of a programme instead.
constexpr unsigned int TYPE_MANUAL = 4;

// One row of the table below. It holds a string id instead of the text, because the table is built
// at compile time and the text comes from Kodi at run time.
struct TimerTypeDefinition
{
  unsigned int id;
  uint64_t attributes;
  int descriptionId;
};

// In the order Kodi offers them.
constexpr std::array<TimerTypeDefinition, 4> TIMER_TYPES = {{
    {TYPE_MANUAL,
     PVR_TIMER_TYPE_IS_MANUAL | PVR_TIMER_TYPE_SUPPORTS_CHANNELS |
         PVR_TIMER_TYPE_SUPPORTS_START_TIME | PVR_TIMER_TYPE_SUPPORTS_END_TIME |
         PVR_TIMER_TYPE_SUPPORTS_START_MARGIN | PVR_TIMER_TYPE_SUPPORTS_END_MARGIN,
     30860},
    {TYPE_GUIDE,
     PVR_TIMER_TYPE_SUPPORTS_CHANNELS | PVR_TIMER_TYPE_SUPPORTS_START_TIME |
         PVR_TIMER_TYPE_SUPPORTS_END_TIME | PVR_TIMER_TYPE_REQUIRES_EPG_TAG_ON_CREATE |
         PVR_TIMER_TYPE_SUPPORTS_START_MARGIN | PVR_TIMER_TYPE_SUPPORTS_END_MARGIN,
     30861},
    {TYPE_SERIES_GENERATED,
     PVR_TIMER_TYPE_IS_READONLY | PVR_TIMER_TYPE_FORBIDS_NEW_INSTANCES |
         PVR_TIMER_TYPE_SUPPORTS_CHANNELS | PVR_TIMER_TYPE_SUPPORTS_START_TIME |
         PVR_TIMER_TYPE_SUPPORTS_END_TIME | PVR_TIMER_TYPE_SUPPORTS_READONLY_DELETE,
     30862},
    {TYPE_SERIES_RULE,
     // The server stores a rule's days but records every day the series airs: none to choose.
     PVR_TIMER_TYPE_IS_REPEATING | PVR_TIMER_TYPE_SUPPORTS_CHANNELS |
         PVR_TIMER_TYPE_SUPPORTS_RECORD_ONLY_NEW_EPISODES |
         PVR_TIMER_TYPE_REQUIRES_EPG_SERIES_ON_CREATE | PVR_TIMER_TYPE_SUPPORTS_ANY_CHANNEL,
     30863},
}};

// Shown by UpdateTimerInternal when an edit touches more than the margins of a single timer.
constexpr int STRING_TIMER_EDITS_UNSUPPORTED = 30840;
// Names a manual timer that Kodi sends without a title.
constexpr int STRING_KODI_MANUAL_RECORDING = 19056;
// Also the border between the two readings of a manual timer's time in AddManualTimer: smaller
// positive values are a time of day, this and larger ones a full timestamp.
constexpr time_t SECONDS_PER_DAY = 86400;
// Used when Kodi gives no end time: the timer then ends two hours after the current time.
constexpr time_t MANUAL_DEFAULT_SECONDS = 7200;
// The server completes a manual timer from a programme that starts this close to it.
constexpr time_t GUIDE_SNAP_SECONDS = 180;

// Accepts both spellings of cancelled. The status "New" means scheduled, while PVR_TIMER_STATE_NEW
// is left for a status that is not listed here. CorrectTimerStates may later turn a recording
// state back to scheduled.
PVR_TIMER_STATE StateFromStatus(const std::string& status)
{
  if (status == "New" || status == "Scheduled")
    return PVR_TIMER_STATE_SCHEDULED;
  if (status == "InProgress")
    return PVR_TIMER_STATE_RECORDING;
  if (status == "Completed")
    return PVR_TIMER_STATE_COMPLETED;
  if (status == "Cancelled" || status == "Canceled")
    return PVR_TIMER_STATE_CANCELLED;
  if (status == "ConflictedOk")
    return PVR_TIMER_STATE_CONFLICT_OK;
  if (status == "ConflictedNotOk")
    return PVR_TIMER_STATE_CONFLICT_NOK;
  if (status == "Error")
    return PVR_TIMER_STATE_ERROR;
  return PVR_TIMER_STATE_NEW;
}

// A padding in whole minutes, less what the add-on added to it; anything but a JSON integer
// counts as 0.
unsigned int MarginMinutes(const Json::Value& seconds, int added)
{
  // The added seconds go off before the division: 420 with 120 added gives 300, so 5 minutes. A
  // remainder is cut, so 90 seconds are 1 minute. The clamp comes before the cast to unsigned,
  // where a negative result would turn into a huge margin.
  return static_cast<unsigned int>(seconds.isInt() ? std::max(0, seconds.asInt() - added) / 60 : 0);
}

// Kodi's margins from the server's paddings, less what the add-on added to them.
void ApplyMargins(const Json::Value& item, TimerEntry& timer, int addedPrePadding = 0,
                  int addedPostPadding = 0)
{
  // A padding the server leaves out does not touch the entry's margin, whereas one that is present
  // but not an integer sets it to 0.
  if (item.isMember("PrePaddingSeconds"))
    timer.marginStart = MarginMinutes(item["PrePaddingSeconds"], addedPrePadding);
  if (item.isMember("PostPaddingSeconds"))
    timer.marginEnd = MarginMinutes(item["PostPaddingSeconds"], addedPostPadding);
}

// The server's paddings from Kodi's margins, plus what the add-on adds to them.
void SetPaddings(const kodi::addon::PVRTimer& timer, Json::Value& body, int addedPrePadding = 0,
                 int addedPostPadding = 0)
{
  // Widened to 64 bits before the multiplication, so a large margin cannot overflow. A margin of 5
  // minutes with 120 seconds added is sent as 420, which MarginMinutes turns back into 5.
  const Json::Int64 pre = static_cast<Json::Int64>(timer.GetMarginStart()) * 60 + addedPrePadding;
  const Json::Int64 post = static_cast<Json::Int64>(timer.GetMarginEnd()) * 60 + addedPostPadding;
  body["PrePaddingSeconds"] = pre;
  // Follows the sum, not the user's margin: with a margin of 0 and 120 seconds added, the padding
  // is still marked as required.
  body["IsPrePaddingRequired"] = pre != 0;
  body["PostPaddingSeconds"] = post;
  body["IsPostPaddingRequired"] = post != 0;
}

// Kodi shows the window and the margins the user chose, not what the server records.
void ShowUserWindow(const Json::Value& item, const ManualWindow& window, TimerEntry& timer)
{
  // Example: the user asked for 20:00 to 21:00 with margins of 5 minutes, and the programme runs
  // 20:02 to 20:55. The server holds paddings of 420 and 600 seconds; less the added 120 and 300,
  // Kodi again shows 20:00 to 21:00 and 5 minutes on both sides.
  timer.start = window.start;
  timer.end = window.end;
  ApplyMargins(item, timer, window.addedPrePadding, window.addedPostPadding);
}

// A manual timer's time: 1 to 86,399 is a time of day, today (UTC).
time_t TimeOfDayToday(time_t seconds, time_t now)
{
  // Taking off the remainder gives midnight UTC. With now at 1,000,000 the remainder is 49,600 and
  // midnight 950,400, so 3,600 (01:00) becomes 954,000.
  return now - now % SECONDS_PER_DAY + seconds;
}

} // namespace

PVR_ERROR RecordingManager::GetTimerTypes(std::vector<kodi::addon::PVRTimerType>& types)
{
  // Types are appended in table order, and that order carries meaning, so a new type belongs at
  // the place where Kodi should offer it.
  for (const TimerTypeDefinition& definition : TIMER_TYPES)
  {
    kodi::addon::PVRTimerType type;
    type.SetId(definition.id);
    type.SetAttributes(definition.attributes);
    type.SetDescription(
        kodi::addon::GetLocalizedString(static_cast<uint32_t>(definition.descriptionId)));
    types.push_back(type);
  }
  Logger::Log(utilities::LEVEL_INFO, "%s - Registered %d timer types", __func__,
              static_cast<int>(types.size()));
  return PVR_ERROR_NO_ERROR;
}

// Counts the same two lists that GetTimers hands over, so a type of timer added to one method has
// to be added to the other.
int RecordingManager::GetTimersAmount()
{
  sync::MutexLock lock(mutex);
  return static_cast<int>(timers.size() + seriesTimers.size());
}

PVR_ERROR RecordingManager::GetTimers(kodi::addon::PVRTimersResultSet& results)
{
  // Held for the whole hand-over: the loads swap the lists under this mutex, so they cannot change
  // between the first and the last record.
  sync::MutexLock lock(mutex);
  // One Kodi record at a time.
  for (const TimerEntry& timer : timers)
    results.Add(timer.ToKodi());
  for (const TimerEntry& timer : seriesTimers)
    results.Add(timer.ToKodi());
  Logger::Log(utilities::LEVEL_DEBUG, "%s - %d timers + %d series timers", __func__,
              static_cast<int>(timers.size()), static_cast<int>(seriesTimers.size()));
  return PVR_ERROR_NO_ERROR;
}

// Turns an exception into an error code. Since LoadTimersInternal replaces its members only in its
// last steps, an answer that fails halfway leaves the previous timers in place.
PVR_ERROR RecordingManager::LoadTimers()
{
  try
  {
    return LoadTimersInternal();
  }
  catch (const std::exception& e)
  {
    Logger::Log(utilities::LEVEL_ERROR, "%s - Exception parsing timer data: %s", __func__,
                e.what());
    return PVR_ERROR_SERVER_ERROR;
  }
}

// Works as LoadTimers does, but fails on its own: series timers that cannot be read do not undo
// timers already loaded.
PVR_ERROR RecordingManager::LoadSeriesTimers()
{
  try
  {
    return LoadSeriesTimersInternal();
  }
  catch (const std::exception& e)
  {
    Logger::Log(utilities::LEVEL_ERROR, "%s - Exception parsing series timer data: %s", __func__,
                e.what());
    return PVR_ERROR_SERVER_ERROR;
  }
}

// Sends the request, builds new containers from the answer and swaps them in at the end. States
// set here are the server's; PollChanges corrects them afterwards, once the recordings are loaded
// too.
PVR_ERROR RecordingManager::LoadTimersInternal()
{
  const std::shared_ptr<jellyfin::JellyfinClient> current = client.Get();
  if (!current)
    return PVR_ERROR_SERVER_ERROR;
  const jellyfin::Response response =
      current->Send(jellyfin::Request::Get("/LiveTv/Timers", jellyfin::Expect::ITEMS));

  // Taken only after the answer is in, so Kodi's calls for the lists do not wait for the network.
  // It is then held to the end, because the items are built with guarded data such as
  // manualWindows.
  sync::MutexLock lock(mutex);
  if (!response.Succeeded())
  {
    Logger::Log(response.LevelForCaller(), "%s - Failed to load timers, keeping previous data",
                __func__);
    return PVR_ERROR_SERVER_ERROR;
  }

  // The whole answer is read before the lists are replaced: one that cannot be read keeps them.
  std::vector<TimerEntry> loaded;
  // Leads from the number Kodi uses for a timer back to the server's id, which DeleteTimer and
  // MarginEditTarget need to address it.
  std::map<unsigned int, std::string> loadedIds;
  // Keyed by the server's timer id, unlike the map above, which is keyed by Kodi's number.
  std::map<std::string, RecordingLink> loadedLinks;
  const size_t leftOut = KeepItems(
      *response.items, TIMERS_LIMIT,
      [&](const Json::Value& item) REQUIRES(mutex)
      {
        const std::string id = RequireId(item);
        // BuildTimer derives clientIndex from the same id with the same function, which is why a
        // listed timer's clientIndex finds its entry in this map.
        loadedIds[jellyfin::GenerateUid(id)] = id;
        TimerEntry timer = BuildTimer(item);
        const std::string status = item.get("Status", "New").asString();
        // Only the first LOGGED_ITEMS timers are logged, so a long list does not flood the log.
        // The method's name is written out because __func__ inside a lambda names the lambda's
        // call operator.
        if (loaded.size() < LOGGED_ITEMS)
          Logger::Log(utilities::LEVEL_DEBUG, "%s - Timer %s: status=%s", "LoadTimersInternal",
                      timer.title.c_str(), status.c_str());
        timer.state = StateFromStatus(status);
        // The recording this timer writes names it, and learns its programme and channel here.
        RecordingLink link{jellyfin::TextMember(item, "ProgramId"),
                           jellyfin::TextMember(item, "ChannelId"),
                           jellyfin::TextMember(item, "ChannelName")};
        // The key is the user, the channel and the start the server reports. AddManualTimer stored
        // the window under the programme's start for that reason, not under the start the user
        // chose. The pointer leads into manualWindows and is used only while the mutex is held.
        const ManualWindow* window =
            timer.timerType == TYPE_MANUAL
                ? manualWindows.Find(current->GetUserId(), link.channelId,
                                     jellyfin::ParseIso8601(item.get("StartDate", "").asString()))
                : nullptr;
        if (window)
        {
          ShowUserWindow(item, *window, timer);
          // The server names no programme for a manual timer, so the link takes the one found when
          // the timer was planned. The timer itself stays manual and its epgUid is not changed.
          link.programId = window->programId;
        }
        loadedLinks[id] = link;
        loaded.push_back(std::move(timer));
        return true;
      });
  if (leftOut > 0)
    Logger::Log(utilities::LEVEL_WARNING, "%s - %zu timers more than the %zu kept left out",
                __func__, leftOut, TIMERS_LIMIT);
  // The three swaps belong together under one lock: list, ids and links must come from the same
  // answer, or a timer Kodi shows could have no id to delete it by. Nothing that reads the answer
  // may come after the first swap.
  timers.swap(loaded);
  timerIds.swap(loadedIds);
  timerLinks.swap(loadedLinks);
  Logger::Log(utilities::LEVEL_INFO, "%s - Loaded %d timers", __func__,
              static_cast<int>(timers.size()));
  return PVR_ERROR_NO_ERROR;
}

// Follows LoadTimersInternal, without links or states: a rule writes no recording itself, and
// BuildSeriesTimer gives it a fixed state.
PVR_ERROR RecordingManager::LoadSeriesTimersInternal()
{
  const std::shared_ptr<jellyfin::JellyfinClient> current = client.Get();
  if (!current)
    return PVR_ERROR_SERVER_ERROR;
  const jellyfin::Response response =
      current->Send(jellyfin::Request::Get("/LiveTv/SeriesTimers", jellyfin::Expect::ITEMS));

  sync::MutexLock lock(mutex);
  if (!response.Succeeded())
  {
    Logger::Log(response.LevelForCaller(),
                "%s - Failed to load series timers, keeping previous data", __func__);
    return PVR_ERROR_SERVER_ERROR;
  }

  // Read in full before the list is replaced, as the timers.
  std::vector<TimerEntry> loaded;
  // Rules have an id map of their own, so a rule's number is never looked up among the single
  // timers.
  std::map<unsigned int, std::string> loadedIds;
  const size_t leftOut = KeepItems(*response.items, SERIES_TIMERS_LIMIT,
                                   [&](const Json::Value& item)
                                   {
                                     const std::string id = RequireId(item);
                                     loadedIds[jellyfin::GenerateUid(id)] = id;
                                     loaded.push_back(BuildSeriesTimer(item));
                                     return true;
                                   });
  if (leftOut > 0)
    Logger::Log(utilities::LEVEL_WARNING, "%s - %zu series timers more than the %zu kept left out",
                __func__, leftOut, SERIES_TIMERS_LIMIT);
  // List and ids change under the same lock, so DeleteTimer finds each listed rule's id.
  seriesTimers.swap(loaded);
  seriesTimerIds.swap(loadedIds);
  Logger::Log(utilities::LEVEL_INFO, "%s - Loaded %d series timers", __func__,
              static_cast<int>(seriesTimers.size()));
  return PVR_ERROR_NO_ERROR;
}

// Returns 0 without a channel loader. A missing ChannelId reads as null, which becomes an empty
// string here.
int RecordingManager::TimerChannelUid(const Json::Value& item) const
{
  return channelLoader ? channelLoader->ChannelUidFor(item["ChannelId"].asString()) : 0;
}

// Fills everything but the state, which LoadTimersInternal sets from the status. Members absent
// from the answer leave the entry's initial values.
TimerEntry RecordingManager::BuildTimer(const Json::Value& item) const
{
  TimerEntry timer;
  timer.clientIndex = jellyfin::GenerateUid(item.get("Id", "").asString());
  // A timer the server made from a series rule belongs to that rule, manual or not.
  const std::string seriesTimerId = item.get("SeriesTimerId", "").asString();
  // Tested before the programme, because a timer made from a rule can name a programme as well and
  // would otherwise count as a guide timer. The parent index matches the clientIndex
  // BuildSeriesTimer gives the rule, as both come from GenerateUid on the rule's id.
  if (!seriesTimerId.empty())
  {
    timer.timerType = TYPE_SERIES_GENERATED;
    timer.parentClientIndex = jellyfin::GenerateUid(seriesTimerId);
  }
  else
  {
    // The server marks no timer as manual: one that records no programme of the guide is.
    timer.timerType = jellyfin::TextMember(item, "ProgramId").empty() ? TYPE_MANUAL : TYPE_GUIDE;
  }
  timer.title = item.get("Name", "").asString();
  timer.summary = item.get("Overview", "").asString();
  if (item.isMember("ChannelId"))
    timer.channelUid = TimerChannelUid(item);
  if (item.isMember("StartDate"))
    timer.start = jellyfin::ParseIso8601(item["StartDate"].asString());
  if (item.isMember("EndDate"))
    timer.end = jellyfin::ParseIso8601(item["EndDate"].asString());
  const std::string programId = jellyfin::TextMember(item, "ProgramId");
  // The link to the guide: without a programme, as for a manual timer, epgUid keeps its initial
  // value.
  if (!programId.empty())
    timer.epgUid = jellyfin::GenerateUid(programId);
  // Takes the paddings as the server holds them. For a manual timer with a known window,
  // ShowUserWindow later replaces these margins.
  ApplyMargins(item, timer);
  return timer;
}

TimerEntry RecordingManager::BuildSeriesTimer(const Json::Value& item) const
{
  TimerEntry timer;
  timer.clientIndex = jellyfin::GenerateUid(item.get("Id", "").asString());
  timer.timerType = TYPE_SERIES_RULE;
  timer.title = item.get("Name", "").asString();
  timer.state = PVR_TIMER_STATE_SCHEDULED;
  // The server names a channel also for a rule that records on any.
  const Json::Value& anyChannel = item["RecordAnyChannel"];
  // Any channel is chosen in two cases: the rule says so, or it names no channel. The type is
  // tested before the value is read, so a RecordAnyChannel that is not a boolean counts as false
  // instead of being converted.
  timer.channelUid = (anyChannel.isBool() && anyChannel.asBool()) ||
                             jellyfin::TextMember(item, "ChannelId").empty()
                         ? PVR_TIMER_ANY_CHANNEL
                         : TimerChannelUid(item);
  ApplyMargins(item, timer);
  const Json::Value& newOnly = item["RecordNewOnly"];
  // The counterpart of AddGuideTimer, which sends RecordNewOnly as true for any value of this
  // setting other than 0.
  if (newOnly.isBool() && newOnly.asBool())
    timer.preventDuplicateEpisodes = 1;
  timer.weekdays = PVR_WEEKDAY_ALLDAYS;
  return timer;
}

// Keeps exceptions from the JSON handling away from Kodi, which gets an error code instead.
PVR_ERROR RecordingManager::AddTimer(const kodi::addon::PVRTimer& timer)
{
  try
  {
    return AddTimerInternal(timer);
  }
  catch (const std::exception& e)
  {
    Logger::Log(utilities::LEVEL_ERROR, "%s - Exception creating timer: %s", __func__, e.what());
    return PVR_ERROR_SERVER_ERROR;
  }
}

PVR_ERROR RecordingManager::AddTimerInternal(const kodi::addon::PVRTimer& timer)
{
  const std::shared_ptr<jellyfin::JellyfinClient> current = client.Get();
  if (!current)
    return PVR_ERROR_SERVER_ERROR;
  // Guide timers and series rules share one path, as both start from a programme. Generated series
  // timers and unknown types end in the default case and are refused.
  switch (timer.GetTimerType())
  {
  case TYPE_GUIDE:
    return AddGuideTimer(*current, timer, false);
  case TYPE_SERIES_RULE:
    return AddGuideTimer(*current, timer, true);
  case TYPE_MANUAL:
    return AddManualTimer(*current, timer);
  default:
    return PVR_ERROR_INVALID_PARAMETERS;
  }
}

// Finds the server's programme for Kodi's guide entry in two steps: first the loader's map, then a
// search by channel and start time. programId is filled whenever the result is PVR_ERROR_NO_ERROR
// and is empty otherwise.
PVR_ERROR RecordingManager::ResolveProgramId(jellyfin::JellyfinClient& current,
                                             const kodi::addon::PVRTimer& timer, bool series,
                                             std::string& programId)
{
  const unsigned int epgUid = timer.GetEPGUid();
  // Logs the failure and hands back the given error, so each exit below can do both in one
  // statement. Callers choose the level, because a failed request may call for another one than a
  // programme that does not exist.
  const auto none = [series, epgUid](utilities::LogLevel level, PVR_ERROR error)
  {
    Logger::Log(level,
                series ? "%s - No Jellyfin program ID for series timer EPG UID %d"
                       : "%s - No Jellyfin program ID for EPG UID %d",
                "AddTimerInternal", static_cast<int>(epgUid));
    return error;
  };
  programId =
      channelLoader ? channelLoader->GetJellyfinProgramId(timer.GetClientChannelUid(), epgUid) : "";
  if (!programId.empty())
    return PVR_ERROR_NO_ERROR;
  // The search needs a start time, and the lines below use channelLoader without testing it again,
  // so this check must stay ahead of them.
  if (timer.GetStartTime() <= 0 || !channelLoader)
    return none(utilities::LEVEL_ERROR, PVR_ERROR_INVALID_PARAMETERS);

  // The guide entry is no longer in the loader's map: ask for the programme starting then.
  Logger::Log(utilities::LEVEL_INFO,
              series ? "%s - Series timer EPG map miss for UID %d, querying by channel+time"
                     : "%s - EPG map miss for UID %d, querying Jellyfin by channel+time",
              "AddTimerInternal", static_cast<int>(epgUid));
  const std::string channelId = channelLoader->GetJellyfinId(timer.GetClientChannelUid());
  if (channelId.empty())
    return none(utilities::LEVEL_ERROR, PVR_ERROR_INVALID_PARAMETERS);
  const time_t start = timer.GetStartTime();
  // The window is one minute wide: for a start of 20:00:00 the server is asked for the first
  // programme that starts from 20:00:00 to 20:01:00.
  const jellyfin::Response answer = FirstProgrammeStarting(current, channelId, start, start + 60);
  const Json::Value items = answer.json.isObject() ? answer.json["Items"] : Json::Value();
  // No list at all means the request failed and is a server error. An empty list is a valid answer
  // without a match and ends below as invalid parameters.
  if (!items.isArray())
    return none(answer.LevelForCaller(), PVR_ERROR_SERVER_ERROR);
  programId = items.empty() ? "" : jellyfin::TextMember(items[0], "Id");
  if (programId.empty())
    return none(utilities::LEVEL_ERROR, PVR_ERROR_INVALID_PARAMETERS);
  Logger::Log(utilities::LEVEL_INFO, "%s - Found program %s via channel+time fallback",
              "AddTimerInternal", programId.c_str());
  return PVR_ERROR_NO_ERROR;
}

// Resolves the programme, fetches the server's defaults for it, writes the user's choices over
// them and posts the result. Each step needs the one before, and a failure ends the method before
// anything is created.
PVR_ERROR RecordingManager::AddGuideTimer(jellyfin::JellyfinClient& current,
                                          const kodi::addon::PVRTimer& timer, bool series)
{
  std::string programId;
  const PVR_ERROR resolved = ResolveProgramId(current, timer, series, programId);
  if (resolved != PVR_ERROR_NO_ERROR)
    return resolved;
  // The server's defaults for the programme are the body it expects back.
  jellyfin::Response defaults = current.Send(jellyfin::Request::Get(
      "/LiveTv/Timers/Defaults?programId=" + WebUtils::UrlEncode(programId)));
  if (!defaults.json.isObject())
  {
    Logger::Log(defaults.LevelForCaller(), "%s - Failed to get timer defaults for program %s",
                "AddTimerInternal", programId.c_str());
    return PVR_ERROR_SERVER_ERROR;
  }
  // A reference, so the changes go into the server's own answer and the members not touched here
  // are sent back as they came.
  Json::Value& body = defaults.json;

  // These members exist for rules only. Any channel is the same special channel number that
  // BuildSeriesTimer sets when it reads a rule.
  if (series)
  {
    body["RecordAnyTime"] = true;
    body["RecordAnyChannel"] = timer.GetClientChannelUid() == PVR_TIMER_ANY_CHANNEL;
    body["RecordNewOnly"] = timer.GetPreventDuplicateEpisodes() != 0;
  }
  // Replaces the server's default paddings with Kodi's margins, even when those are 0. Nothing is
  // added, since the server's times for a guide timer are the programme's own.
  SetPaddings(timer, body);

  const std::string title = timer.GetTitle();
  Logger::Log(utilities::LEVEL_INFO,
              series ? "%s - Creating series timer: %s (program %s)"
                     : "%s - Creating timer: %s (program %s)",
              "AddTimerInternal", title.c_str(), programId.c_str());
  // Success does not touch the timers held here; the new one enters the list when the timers are
  // next loaded.
  if (current
          .Send(jellyfin::Request::Post(series ? "/LiveTv/SeriesTimers" : "/LiveTv/Timers",
                                        WriteCompact(body), jellyfin::Expect::STATUS))
          .Succeeded())
    return PVR_ERROR_NO_ERROR;
  // The request's failure was logged when it failed.
  Logger::Log(utilities::LEVEL_WARNING,
              series ? "%s - Server rejected series timer creation for program %s"
                     : "%s - Server rejected timer creation for program %s",
              "AddTimerInternal", programId.c_str());
  return PVR_ERROR_SERVER_ERROR;
}

// Creates a timer from a channel and a time span. It settles the times, lets PlanManualTimer find
// out whether the server will replace them with a programme's, pads the difference and remembers
// the user's window once the server has accepted.
PVR_ERROR RecordingManager::AddManualTimer(jellyfin::JellyfinClient& current,
                                           const kodi::addon::PVRTimer& timer)
{
  const std::string channelId =
      channelLoader ? channelLoader->GetJellyfinId(timer.GetClientChannelUid()) : "";
  if (channelId.empty())
  {
    Logger::Log(utilities::LEVEL_ERROR, "%s - No Jellyfin channel ID for channel UID %d",
                "AddTimerInternal", timer.GetClientChannelUid());
    return PVR_ERROR_INVALID_PARAMETERS;
  }
  // Asked for without a programme, unlike in AddGuideTimer, because the timer has none to name.
  jellyfin::Response defaults = current.Send(jellyfin::Request::Get("/LiveTv/Timers/Defaults"));
  if (!defaults.json.isObject())
  {
    Logger::Log(defaults.LevelForCaller(), "%s - Failed to get timer defaults", "AddTimerInternal");
    return PVR_ERROR_SERVER_ERROR;
  }
  Json::Value& body = defaults.json;

  // Read once, so that a missing start, a time of day and the default end are all worked out from
  // the same moment.
  const time_t now = clock->NowSeconds();
  const time_t requestedStart = timer.GetStartTime();
  const time_t requestedEnd = timer.GetEndTime();
  // Three cases: 1,700,000,000 is a full timestamp and is kept, 72,000 means 20:00 UTC today, and
  // 0 or less means now.
  const time_t start = requestedStart >= SECONDS_PER_DAY ? requestedStart
                       : requestedStart > 0              ? TimeOfDayToday(requestedStart, now)
                                                         : now;
  // The same cases for the end, except that a missing end is counted from now and not from the
  // start.
  const time_t end = requestedEnd <= 0                ? now + MANUAL_DEFAULT_SECONDS
                     : requestedEnd < SECONDS_PER_DAY ? TimeOfDayToday(requestedEnd, now)
                                                      : requestedEnd;
  std::string name = timer.GetTitle();
  if (name.empty())
    name = kodi::addon::GetLocalizedString(STRING_KODI_MANUAL_RECORDING);

  const std::string startText = jellyfin::FormatIso8601(start);
  const std::string endText = jellyfin::FormatIso8601(end);
  body["ChannelId"] = channelId;
  body["StartDate"] = startText;
  body["EndDate"] = endText;
  body["Name"] = name;
  ManualPlan plan;
  // Has to run before SetPaddings, which needs the added seconds from the plan. If the guide
  // cannot be read, the method returns here and no timer is posted.
  const PVR_ERROR planned = PlanManualTimer(current, channelId, start, end, plan);
  if (planned != PVR_ERROR_NO_ERROR)
    return planned;
  SetPaddings(timer, body, plan.window.addedPrePadding, plan.window.addedPostPadding);

  Logger::Log(utilities::LEVEL_INFO, "%s - Creating manual timer: %s on channel %s (%s - %s)",
              "AddTimerInternal", name.c_str(), channelId.c_str(), startText.c_str(),
              endText.c_str());
  if (current
          .Send(jellyfin::Request::Post("/LiveTv/Timers", WriteCompact(body),
                                        jellyfin::Expect::STATUS))
          .Succeeded())
  {
    // A window is needed only where the server's times differ from the user's source, and only for
    // a timer that exists, hence after the success. Without it, LoadTimersInternal would show the
    // programme's times and the enlarged margins.
    if (plan.completedFromGuide)
    {
      sync::MutexLock lock(mutex);
      // Stored under the programme's start, because that is the StartDate the server will report
      // for this timer and the later lookups search by it.
      manualWindows.Add(current.GetUserId(), channelId, plan.serverStart, plan.window, now);
    }
    return PVR_ERROR_NO_ERROR;
  }
  Logger::Log(utilities::LEVEL_WARNING, "%s - Server rejected manual timer creation on channel %s",
              "AddTimerInternal", channelId.c_str());
  return PVR_ERROR_SERVER_ERROR;
}

// Sorting by start with a limit of 1 gives the earliest match between the two times. The whole
// response is returned so that callers can tell a failed request from an empty list and pick the
// log level.
jellyfin::Response RecordingManager::FirstProgrammeStarting(jellyfin::JellyfinClient& current,
                                                            const std::string& channelId,
                                                            time_t from, time_t to)
{
  return current.Send(jellyfin::Request::Get(
      "/LiveTv/Programs?ChannelIds=" + WebUtils::UrlEncode(channelId) +
      "&MinStartDate=" + WebUtils::UrlEncode(jellyfin::FormatIso8601(from)) + "&MaxStartDate=" +
      WebUtils::UrlEncode(jellyfin::FormatIso8601(to)) + "&SortBy=StartDate&Limit=1"));
}

// Predicts what the server will do with a manual timer. It sends only a guide query and changes
// nothing on the server; the result is the user's window and, if a programme is near the start,
// the seconds to add on each side.
PVR_ERROR RecordingManager::PlanManualTimer(jellyfin::JellyfinClient& current,
                                            const std::string& channelId, time_t start, time_t end,
                                            ManualPlan& plan)
{
  plan.window.start = start;
  plan.window.end = end;
  // Searches on both sides of the start: for 20:00 the range is 19:57 to 20:03.
  const jellyfin::Response answer = FirstProgrammeStarting(
      current, channelId, start - GUIDE_SNAP_SECONDS, start + GUIDE_SNAP_SECONDS);
  const Json::Value items = answer.json.isObject() ? answer.json["Items"] : Json::Value();
  if (!items.isArray())
  {
    // Without the guide the add-on cannot tell what the server would record.
    Logger::Log(answer.LevelForCaller(), "%s - No guide for the manual timer's channel %s",
                "AddTimerInternal", channelId.c_str());
    return PVR_ERROR_SERVER_ERROR;
  }
  const Json::Value programme = items.empty() ? Json::Value() : items[0];
  const time_t programmeStart =
      jellyfin::ParseIso8601(jellyfin::TextMember(programme, "StartDate"));
  const time_t programmeEnd = jellyfin::ParseIso8601(jellyfin::TextMember(programme, "EndDate"));
  // Without a programme that has a valid start and a later end, nothing is added and the user's
  // own times stand. This is a success, not an error.
  if (programmeStart <= 0 || programmeEnd <= programmeStart)
    return PVR_ERROR_NO_ERROR;
  // The server will record the programme's times: the paddings make up for what they miss.
  plan.completedFromGuide = true;
  plan.serverStart = programmeStart;
  // For a wish of 20:00 to 21:00, a programme from 20:02 to 20:55 adds 120 seconds before and 300
  // after. One from 19:58 to 21:05 covers the whole wish: both differences are negative and are
  // clamped to 0.
  plan.window.addedPrePadding = static_cast<int>(std::max<time_t>(0, programmeStart - start));
  plan.window.addedPostPadding = static_cast<int>(std::max<time_t>(0, end - programmeEnd));
  plan.window.programId = jellyfin::TextMember(programme, "Id");
  Logger::Log(utilities::LEVEL_INFO,
              "%s - The server takes the times of programme %s: %d s added before, %d s after",
              "AddTimerInternal", plan.window.programId.c_str(), plan.window.addedPrePadding,
              plan.window.addedPostPadding);
  return PVR_ERROR_NO_ERROR;
}

// Translates Kodi's number to the server's id and sends the delete. The unnamed flag is not used.
// The lists are not changed here, so the timer leaves them when they are next loaded.
PVR_ERROR RecordingManager::DeleteTimer(const kodi::addon::PVRTimer& timer, bool)
{
  const bool series = timer.GetTimerType() == TYPE_SERIES_RULE;
  const unsigned int index = timer.GetClientIndex();
  std::string id;
  {
    sync::MutexLock lock(mutex);
    // Bound by reference under the lock; the id found is copied out, so the request runs without
    // the mutex.
    const std::map<unsigned int, std::string>& ids = series ? seriesTimerIds : timerIds;
    const auto found = ids.find(index);
    if (found == ids.end())
    {
      Logger::Log(utilities::LEVEL_ERROR,
                  series ? "%s - Series timer UID %d not found" : "%s - Timer UID %d not found",
                  __func__, static_cast<int>(index));
      return PVR_ERROR_INVALID_PARAMETERS;
    }
    id = found->second;
  }
  const std::shared_ptr<jellyfin::JellyfinClient> current = client.Get();
  if (!current)
    return PVR_ERROR_SERVER_ERROR;

  // Its recording, should it be running, stops now at the user's request.
  MarkDeletedByUser(id);
  const char* const kind = series ? "series " : "";
  Logger::Log(utilities::LEVEL_INFO, "%s - Deleting %stimer %s", __func__, kind, id.c_str());
  // Rules and single timers have different paths on the server, so the flag that chose the id map
  // must choose the path as well.
  if (current
          ->Send(jellyfin::Request::Delete((series ? "/LiveTv/SeriesTimers/" : "/LiveTv/Timers/") +
                                           WebUtils::UrlEncode(id)))
          .Succeeded())
    return PVR_ERROR_NO_ERROR;
  Logger::Log(utilities::LEVEL_WARNING, "%s - Failed to delete %stimer %s", __func__, kind,
              id.c_str());
  return PVR_ERROR_SERVER_ERROR;
}

// The exception barrier for edits, as AddTimer is for new timers.
PVR_ERROR RecordingManager::UpdateTimer(const kodi::addon::PVRTimer& timer)
{
  try
  {
    return UpdateTimerInternal(timer);
  }
  catch (const std::exception& e)
  {
    Logger::Log(utilities::LEVEL_ERROR, "%s - Exception changing timer: %s", __func__, e.what());
    return PVR_ERROR_SERVER_ERROR;
  }
}

// Returns the server's id if the edit changes nothing but the margins, otherwise an empty string.
// It reads timerIds and timers without locking, so the caller must hold the mutex.
std::string RecordingManager::MarginEditTarget(const kodi::addon::PVRTimer& edited) const
{
  const unsigned int type = edited.GetTimerType();
  const auto id = timerIds.find(edited.GetClientIndex());
  // Rules and the timers made from them are turned away here, as is a number that is not in the
  // last loaded list.
  if ((type != TYPE_GUIDE && type != TYPE_MANUAL) || id == timerIds.end())
    return "";
  for (const TimerEntry& listed : timers)
    if (listed.clientIndex == edited.GetClientIndex())
      return listed.timerType == type && listed.start == edited.GetStartTime() &&
                     listed.end == edited.GetEndTime() &&
                     listed.channelUid == edited.GetClientChannelUid() &&
                     listed.title == edited.GetTitle()
                 ? id->second
                 : "";
  return "";
}

// Checks the edit, reads the timer from the server, changes its paddings and posts it back. The
// mutex is taken twice for short lookups and is not held during the requests.
PVR_ERROR RecordingManager::UpdateTimerInternal(const kodi::addon::PVRTimer& timer)
{
  std::string id;
  {
    sync::MutexLock lock(mutex);
    id = MarginEditTarget(timer);
  }
  // Covers every reason MarginEditTarget has to refuse. The user is told by a toast, and nothing
  // has been sent yet.
  if (id.empty())
  {
    Logger::Log(utilities::LEVEL_WARNING, "%s - Only the margins of a single timer can change",
                "UpdateTimer");
    Toast::Warning(STRING_TIMER_EDITS_UNSUPPORTED);
    return PVR_ERROR_REJECTED;
  }
  const std::shared_ptr<jellyfin::JellyfinClient> current = client.Get();
  if (!current)
    return PVR_ERROR_SERVER_ERROR;
  // The server takes the timer to change from the body's ExternalId: its own answer is the body.
  const std::string path = "/LiveTv/Timers/" + WebUtils::UrlEncode(id);
  jellyfin::Response stored = current->Send(jellyfin::Request::Get(path));
  if (!stored.json.isObject())
  {
    Logger::Log(stored.LevelForCaller(), "%s - Failed to read timer %s", "UpdateTimer", id.c_str());
    return PVR_ERROR_SERVER_ERROR;
  }
  // The stored timer is changed in place, so everything except the four padding members goes back
  // as the server sent it.
  Json::Value& body = stored.json;
  // A copy, because the pointer from Find may be used only under the lock while the values are
  // needed after it. With no known window it keeps its initial values.
  ManualWindow window;
  {
    sync::MutexLock lock(mutex);
    const ManualWindow* known =
        manualWindows.Find(current->GetUserId(), jellyfin::TextMember(body, "ChannelId"),
                           jellyfin::ParseIso8601(jellyfin::TextMember(body, "StartDate")));
    // A guide timer can share channel and start with a remembered manual window, so the type is
    // checked before its extra seconds are used.
    if (known && timer.GetTimerType() == TYPE_MANUAL)
      window = *known;
  }
  // The added seconds must go in again, or the recording would lose the part of the user's window
  // outside the programme. With 120 added, a new margin of 10 minutes is sent as 720 and is shown
  // as 10 after the next load.
  SetPaddings(timer, body, window.addedPrePadding, window.addedPostPadding);
  Logger::Log(utilities::LEVEL_INFO, "%s - Changing the margins of timer %s to %u and %u min",
              "UpdateTimer", id.c_str(), timer.GetMarginStart(), timer.GetMarginEnd());
  if (current->Send(jellyfin::Request::Post(path, WriteCompact(body), jellyfin::Expect::STATUS))
          .Succeeded())
    return PVR_ERROR_NO_ERROR;
  Logger::Log(utilities::LEVEL_WARNING, "%s - Failed to change timer %s", "UpdateTimer",
              id.c_str());
  return PVR_ERROR_SERVER_ERROR;
}

} // namespace orvane::recordings
