// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "Guarded.h"

#include <kodi/AddonBase.h>
#include <kodi/c-api/general.h>

#include <map>
#include <string>
#include <utility>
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

// What the add-on told Kodi's log and its notification queue, and which other add-ons Kodi
// says it has (the log call and the general kodi table).
class HostRecords
{
public:
  std::vector<LogLine> Log() const;
  bool LogContains(const std::string& text) const;
  size_t CountLogLines(int level, const std::string& text) const;
  void ClearLog();

  std::vector<Notification> Notifications() const;
  void ClearNotifications();

  void SetAddonAvailable(const std::string& id, const std::string& version, bool enabled);

protected:
  HostRecords() = default; // only KodiHost is one

  void Install(AddonToKodiFuncTable_Addon& toKodi);
  // Forgets every record and every other add-on.
  void Clear();

private:
  friend struct RecordCalls;

  struct AddonState
  {
    std::string version;
    bool enabled;
  };

  Guarded<std::vector<LogLine>> log;
  Guarded<std::vector<Notification>> notifications;
  Guarded<std::map<std::string, AddonState>> addons;
  AddonToKodiFuncTable_kodi table{};
};

} // namespace testhost
