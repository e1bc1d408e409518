// SPDX-License-Identifier: GPL-2.0-or-later
#include "HostRecords.h"

#include "CStrings.h"
#include "KodiTestHost.h"

#include <algorithm>

namespace testhost
{

// The table's entries: what the add-on's kodi::Log, kodi::QueueNotification and
// kodi::IsAddonAvailable reach.
struct RecordCalls
{
  // Each entry gets its host from the base pointer the add-on passes back, so the entries keep no
  // global state of their own.
  static HostRecords& Records(void* kodiBase) { return HostPart<HostRecords>(kodiBase); }

  static void LogMessage(void* kodiBase, const int level, const char* message)
  {
    // The append runs under the log's own lock, because add-on threads may log while the test
    // reads.
    Records(kodiBase).log.With(
        [&](std::vector<LogLine>& log) {
          log.push_back({level, TextOf(message)});
        });
  }

  static bool QueueNotification(void* kodiBase, int type, const char* header, const char* message,
                                const char* imageFile, unsigned int displayTime, bool withSound,
                                unsigned int messageTime)
  {
    // The strings are copied before the lock is taken, so the lock covers only the append. The
    // initializer is positional and must follow the field order of Notification.
    const Notification notification{type,        TextOf(header), TextOf(message), TextOf(imageFile),
                                    displayTime, withSound,      messageTime};
    Records(kodiBase).notifications.With([&](std::vector<Notification>& notifications)
                                         { notifications.push_back(notification); });
    return true;
  }

  // An unknown id returns false and leaves both outputs untouched. A known but disabled add-on
  // still returns true, with *enabled set to false.
  static bool IsAddonAvailable(void* kodiBase, const char* id, char** version, bool* enabled)
  {
    using Addons = std::map<std::string, HostRecords::AddonState>;
    // Lookup and copying share one With call, since the iterator is valid only while no other
    // thread changes the map.
    return Records(kodiBase).addons.With(
        [&](const Addons& addons)
        {
          const auto it = addons.find(TextOf(id));
          if (it == addons.end())
            return false;
          *version = CopyForAddon(it->second.version);
          *enabled = it->second.enabled;
          return true;
        });
  }
};

// The add-on receives a pointer to the member table, so this object has to outlive every call the
// add-on makes.
void HostRecords::Install(AddonToKodiFuncTable_Addon& toKodi)
{
  toKodi.addon_log_msg = RecordCalls::LogMessage;
  table.queue_notification = RecordCalls::QueueNotification;
  table.is_addon_avilable = RecordCalls::IsAddonAvailable; // the dev kit's spelling
  toKodi.kodi = &table;
}

// Each list is emptied under its own lock rather than all at once, so the add-on should be quiet
// when this runs if nothing may remain.
void HostRecords::Clear()
{
  ClearLog();
  ClearNotifications();
  addons.Assign({});
}

std::vector<LogLine> HostRecords::Log() const
{
  return log.Copy();
}

// Searches in place under the lock instead of copying the log first. The match is a case-sensitive
// substring, and an empty log gives false.
bool HostRecords::LogContains(const std::string& text) const
{
  return log.With(
      [&](const std::vector<LogLine>& lines)
      {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const LogLine& line)
                           { return line.text.find(text) != std::string::npos; });
      });
}

// The level must be equal, not merely at least as high: with lines (1, "open a"), (4, "open b")
// and (1, "close"), asking for level 1 and "open" gives 1.
size_t HostRecords::CountLogLines(int level, const std::string& text) const
{
  return log.With(
      [&](const std::vector<LogLine>& lines)
      {
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                                 [&](const LogLine& line) {
                                                   return line.level == level &&
                                                          line.text.find(text) != std::string::npos;
                                                 }));
      });
}

void HostRecords::ClearLog()
{
  log.Assign({});
}

std::vector<Notification> HostRecords::Notifications() const
{
  return notifications.Copy();
}

void HostRecords::ClearNotifications()
{
  notifications.Assign({});
}

// A second call for the same id replaces its version and state.
void HostRecords::SetAddonAvailable(const std::string& id, const std::string& version, bool enabled)
{
  addons.With([&](std::map<std::string, AddonState>& all) { all[id] = {version, enabled}; });
}

} // namespace testhost
