// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "Guarded.h"

#include <kodi/AddonBase.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testhost
{

// Kodi's side of the add-on's settings, localised strings and folders (the kodi_addon table).
// Settings are typed, as Kodi stores them.
class SettingsTable
{
public:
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

protected:
  SettingsTable() = default; // only KodiHost is one

  // Fills the table and hands it to Kodi's interface, whose add-on callbacks receive the reports.
  void Install(AddonGlobalInterface& interface);
  // Forgets every setting and string of the add-on and gives it a fresh, empty user folder.
  void Clear();
  void ForgetSettingWrites();

private:
  friend struct SettingsCalls;

  struct Values
  {
    std::map<std::string, std::string> strings;
    std::map<std::string, int> ints;
    std::map<std::string, bool> bools;
  };
  struct Store
  {
    Values values;
    std::vector<std::string> writes;
    bool reportWrites = false;
    int reportDepth = 0;
    int maxReportDepth = 0;
  };

  template <typename T> void Put(const std::string& key, T value);
  template <typename T> std::optional<T> Find(const std::string& key) const;

  Guarded<Store> store;
  Guarded<std::map<long, std::string>> localized;
  Guarded<std::string> userPath;
  Guarded<std::string> addonPath;
  AddonGlobalInterface* kodi = nullptr;
  AddonToKodiFuncTable_kodi_addon table{};
};

} // namespace testhost
