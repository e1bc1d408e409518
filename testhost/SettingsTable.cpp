// SPDX-License-Identifier: GPL-2.0-or-later
#include "SettingsTable.h"

#include "CStrings.h"
#include "KodiTestHost.h"
#include "PoStrings.h"

#include <algorithm>
#include <filesystem>
#include <type_traits>

namespace testhost
{

namespace
{

// The store of one setting type, as Kodi keeps each type apart.
template <typename T, typename Values> auto& ValuesOf(Values& values)
{
  // A type other than std::string and int lands in bools, so a new setting type needs a branch of
  // its own here. Values is deduced as const or not, which lets the writers and the const Find
  // share this one selector.
  if constexpr (std::is_same_v<T, std::string>)
    return values.strings;
  else if constexpr (std::is_same_v<T, int>)
    return values.ints;
  else
    return values.bools;
}

// mkdtemp creates the folder and replaces the X characters inside pattern, so pattern names the
// real folder only after the call.
std::string MakeUserFolder()
{
  std::string pattern = (std::filesystem::temp_directory_path() / "nivra-user-XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    std::abort();
  return pattern + "/";
}

std::map<long, std::string> KodiOwnStrings()
{
  return {{186, "OK"}, {19056, "New timer"}};
}

// Reports stop nesting at this depth, so that an add-on that writes a setting on every report
// does not recurse without end.
constexpr int MaxReportDepth = 16;

} // namespace

// The table's entries: what the add-on's kodi::addon calls reach.
struct SettingsCalls
{
  using Store = SettingsTable::Store;
  using Values = SettingsTable::Values;

  static SettingsTable& Table(void* kodiBase) { return HostPart<SettingsTable>(kodiBase); }

  // T must be the type the setting was stored with: an id held in ints is not found by Get<bool>
  // and counts as unset.
  template <typename T> static bool Get(void* kodiBase, const char* id, T* value)
  {
    const std::optional<T> stored = Table(kodiBase).Find<T>(TextOf(id));
    if (!stored)
      return false; // the caller's variable keeps its preset default
    *value = *stored;
    return true;
  }

  static bool GetString(void* kodiBase, const char* id, char** value)
  {
    const std::optional<std::string> stored = Table(kodiBase).Find<std::string>(TextOf(id));
    if (!stored)
      return false;
    *value = CopyForAddon(*stored);
    return true;
  }

  // Shared path of the add-on's three setters. Value and log entry change in one step under the
  // guard; SetInt with id "port" and value 80 stores 80 in ints and logs "port=80". A write that
  // repeats the stored value is logged and reported too.
  template <typename T>
  static bool Set(SettingsTable& table, const char* id, const T& value, const std::string& text)
  {
    table.store.With(
        [&](Store& store)
        {
          ValuesOf<T>(store.values)[TextOf(id)] = value;
          store.writes.push_back(TextOf(id) + "=" + text);
        });
    // Runs after With has returned, because it enters the store again and calls the add-on, which
    // may answer with another write.
    ReportBack(table);
    return true;
  }

  static bool SetBool(void* kodiBase, const char* id, bool value)
  {
    return Set(Table(kodiBase), id, value, value ? "true" : "false");
  }

  static bool SetInt(void* kodiBase, const char* id, int value)
  {
    return Set(Table(kodiBase), id, value, std::to_string(value));
  }

  static bool SetString(void* kodiBase, const char* id, const char* value)
  {
    // The conversion makes T a std::string. A plain const char* would be deduced as a pointer
    // type, and ValuesOf would send it to bools.
    return Set(Table(kodiBase), id, TextOf(value), TextOf(value));
  }

  // Kodi answers every write by the add-on with a report of every setting, synchronously.
  static void ReportBack(SettingsTable& table)
  {
    AddonGlobalInterface& kodi = *table.kodi;
    // Takes a snapshot under the guard and makes the callbacks from that copy, so a setting
    // written during a report cannot disturb the maps being walked.
    const std::optional<Values> values = table.store.With(
        [&](Store& store) -> std::optional<Values>
        {
          // The depth is tested before it is raised: at 16 one more report still runs and takes it
          // to 17, and the write after that is stored without a report.
          if (!store.reportWrites || !kodi.addonBase || store.reportDepth > MaxReportDepth)
            return std::nullopt;
          ++store.reportDepth;
          store.maxReportDepth = std::max(store.maxReportDepth, store.reportDepth);
          return store.values;
        });
    if (!values)
      return;
    // The three callbacks are called without a null check, so the add-on must have filled them by
    // the time addonBase is set.
    KodiToAddonFuncTable_Addon& toAddon = *kodi.toAddon;
    for (const auto& [key, value] : values->strings)
      toAddon.setting_change_string(kodi.addonBase, key.c_str(), value.c_str());
    for (const auto& [key, value] : values->ints)
      toAddon.setting_change_integer(kodi.addonBase, key.c_str(), value);
    for (const auto& [key, value] : values->bools)
      toAddon.setting_change_boolean(kodi.addonBase, key.c_str(), value);
    // Pairs with the increment in the snapshot step; the early return above has not raised the
    // depth and must not lower it.
    table.store.With([](Store& store) { --store.reportDepth; });
  }

  static char* GetAddonPath(void* kodiBase) { return CopyForAddon(Table(kodiBase).AddonPath()); }

  static char* GetUserPath(void* kodiBase) { return CopyForAddon(Table(kodiBase).UserPath()); }

  static char* GetLocalizedString(void* kodiBase, long id)
  {
    return Table(kodiBase).localized.With(
        [&](const std::map<long, std::string>& strings)
        {
          const auto it = strings.find(id);
          // An unknown id gives nullptr rather than an empty text. The copy is made while the
          // guard still protects the map.
          return it == strings.end() ? nullptr : CopyForAddon(it->second);
        });
  }
};

// The interface keeps a pointer to the member table and this object keeps one to the interface, so
// neither may move or go away while the other is in use. toKodi must already be set. Entries not
// assigned here stay null.
void SettingsTable::Install(AddonGlobalInterface& interface)
{
  kodi = &interface;
  table.get_addon_path = SettingsCalls::GetAddonPath;
  table.get_user_path = SettingsCalls::GetUserPath;
  table.get_localized_string = SettingsCalls::GetLocalizedString;
  table.get_setting_bool = SettingsCalls::Get<bool>;
  table.get_setting_int = SettingsCalls::Get<int>;
  table.get_setting_string = SettingsCalls::GetString;
  table.set_setting_bool = SettingsCalls::SetBool;
  table.set_setting_int = SettingsCalls::SetInt;
  table.set_setting_string = SettingsCalls::SetString;
  interface.toKodi->kodi_addon = &table;
}

void SettingsTable::Clear()
{
  // Also resets the report switch and both depth counters, so no report may be running: its
  // closing decrement would take the depth to -1. The add-on path and the installed table stay.
  store.Assign({});
  localized.Assign(KodiOwnStrings());
  userPath.Assign(MakeUserFolder());
}

void SettingsTable::ForgetSettingWrites()
{
  store.With([](Store& s) { s.writes.clear(); });
}

// The host's own way to store a setting: unlike SettingsCalls::Set it neither logs a write nor
// reports back to the add-on.
template <typename T> void SettingsTable::Put(const std::string& key, T value)
{
  store.With([&](Store& s) { ValuesOf<T>(s.values)[key] = std::move(value); });
}

template <typename T> std::optional<T> SettingsTable::Find(const std::string& key) const
{
  return store.With(
      [&](const Store& s)
      {
        const auto& values = ValuesOf<T>(s.values);
        const auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional<T>(it->second);
      });
}

void SettingsTable::SetString(const std::string& key, const std::string& value)
{
  Put(key, value);
}

void SettingsTable::SetInt(const std::string& key, int value)
{
  Put(key, value);
}

void SettingsTable::SetBool(const std::string& key, bool value)
{
  Put(key, value);
}

void SettingsTable::RemoveSetting(const std::string& key)
{
  // The same key can exist under several types at once, so it is erased from all three maps; a
  // missing key is no error.
  store.With(
      [&](Store& s)
      {
        s.values.strings.erase(key);
        s.values.ints.erase(key);
        s.values.bools.erase(key);
      });
}

std::optional<std::string> SettingsTable::GetString(const std::string& key) const
{
  return Find<std::string>(key);
}

std::optional<int> SettingsTable::GetInt(const std::string& key) const
{
  return Find<int>(key);
}

std::optional<bool> SettingsTable::GetBool(const std::string& key) const
{
  return Find<bool>(key);
}

std::vector<std::string> SettingsTable::SettingWrites() const
{
  return store.With([](const Store& s) { return s.writes; });
}

void SettingsTable::SetReportSettingWrites(bool report)
{
  store.With([&](Store& s) { s.reportWrites = report; });
}

int SettingsTable::MaxSettingReportDepth() const
{
  return store.With([](const Store& s) { return s.maxReportDepth; });
}

void SettingsTable::LoadStrings(const std::string& poFile)
{
  // The file is read before the guard is taken. Its entries overwrite equal ids and leave the
  // others, such as Kodi's own; Clear drops them, so load after it.
  const std::map<long, std::string> loaded = ReadPoStrings(poFile);
  localized.With(
      [&](std::map<long, std::string>& strings)
      {
        for (const auto& [id, text] : loaded)
          strings[id] = text;
      });
}

void SettingsTable::SetLocalizedString(long id, const std::string& text)
{
  localized.With([&](std::map<long, std::string>& strings) { strings[id] = text; });
}

std::string SettingsTable::UserPath() const
{
  return userPath.Copy();
}

std::string SettingsTable::AddonPath() const
{
  return addonPath.Copy();
}

void SettingsTable::SetAddonPath(const std::string& path)
{
  addonPath.Assign(path);
}

} // namespace testhost
