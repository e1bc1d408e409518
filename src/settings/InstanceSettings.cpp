// SPDX-License-Identifier: GPL-2.0-or-later
#include "InstanceSettings.h"

#include <kodi/AddonBase.h>

#include <algorithm>
#include <cstdio>
#include <random>

namespace orvane::settings
{
namespace
{

// A random (version 4) UUID in lower-case hex.
std::string GenerateDeviceId()
{
  std::random_device seedSource;
  std::mt19937 engine(seedSource());
  std::uniform_int_distribution<uint32_t> distribution;
  uint32_t v[6];
  for (uint32_t& value : v)
    value = distribution(engine);

  // Room for 32 hex digits, 4 hyphens and the terminating null.
  char buffer[37];
  // The masks force the fixed UUID bits: the third group starts with 4 (0xabcd becomes 4bcd), and
  // the fourth starts with 8, 9, a or b (0xffff becomes bfff). The last group joins 8 digits of
  // v[4] with 4 of v[5].
  std::snprintf(buffer, sizeof(buffer), "%08x-%04x-%04x-%04x-%08x%04x", v[0], v[1] & 0xffff,
                (v[2] & 0x0fff) | 0x4000, (v[3] & 0x3fff) | 0x8000, v[4], v[5] & 0xffff);
  return buffer;
}

} // namespace

// Reads keys from Kodi into a value set, remembering each key's text form.
class InstanceSettings::Reader
{
public:
  explicit Reader(Values& target) : values(target) {}

  void Read(const char* key, std::string& field)
  {
    // The field keeps its preset when Kodi has no value, and that preset is then recorded as the
    // value read.
    kodi::addon::CheckSettingString(key, field);
    values.readValues[key] = field;
  }
  void Read(const char* key, bool& field)
  {
    kodi::addon::CheckSettingBoolean(key, field);
    values.readValues[key] = field ? "1" : "0";
  }
  void Read(const char* key, int& field)
  {
    kodi::addon::CheckSettingInt(key, field);
    values.readValues[key] = std::to_string(field);
  }
  // The inner call picks the plain overload for std::string, bool or int, which fills the local
  // preset. Use no other type: with no matching overload, this template would call itself without
  // end.
  template <typename T> T Read(const char* key, T preset)
  {
    Read(key, preset);
    return preset;
  }

  // The device id; one is made and stored the first time.
  void ReadDeviceId()
  {
    Read("deviceId", values.deviceId);
    if (!values.deviceId.empty())
      return;
    values.deviceId = GenerateDeviceId();
    // Recorded as if it had been read, so that after publishing, Kodi's report of the write below
    // matches the value in use.
    values.readValues["deviceId"] = values.deviceId;
    kodi::addon::SetSettingString("deviceId", values.deviceId);
  }

  // The reference playlist once lived under the catch-up keys: carry those over once.
  void ReadPlaylistLocation()
  {
    const std::string playlistPath = Read<std::string>("referencePlaylistPath", "");
    const std::string playlistUrl = Read<std::string>("referencePlaylistUrl", "");
    // The preset -1 stands for "never stored" and is what lets the check below tell a new setup
    // from one that already has a choice.
    const int playlistPathType = Read<int>("referencePlaylistPathType", -1);
    const std::string legacyPath = Read<std::string>("catchupM3UPath", "");
    const std::string legacyUrl = Read<std::string>("catchupM3UUrl", "");
    const int legacyPathType = Read<int>("catchupM3UPathType", 0);
    // A stored type of 0 or more wins over the old keys. Type 0 selects the path, 1 or more the
    // URL; with -1 and no old location, the path is used.
    if (playlistPathType >= 0 || (legacyPath.empty() && legacyUrl.empty()))
    {
      values.referencePlaylistLocation = playlistPathType < 1 ? playlistPath : playlistUrl;
      return;
    }
    // Once a type of 0 or more is stored here, later reads take the branch above and leave the old
    // keys alone.
    kodi::addon::SetSettingInt("referencePlaylistPathType", legacyPathType);
    kodi::addon::SetSettingString("referencePlaylistPath", legacyPath);
    kodi::addon::SetSettingString("referencePlaylistUrl", legacyUrl);
    values.referencePlaylistLocation = legacyPathType != 0 ? legacyUrl : legacyPath;
    // The playlist is switched on only if catch-up was on; otherwise the location is carried over
    // and the switch stays as it was.
    if (Read<bool>("catchupEnabled", false))
      kodi::addon::SetSettingBoolean("referencePlaylistEnabled", true);
  }

private:
  Values& values;
};

// Starts with a set of defaults because ReadSettings takes a snapshot and dereferences it before
// it publishes anything.
InstanceSettings::InstanceSettings() : values(std::make_shared<Values>())
{
  ReadSettings();
}

// The returned pointer keeps its set alive, so a caller can go on using it after a newer one is
// published.
std::shared_ptr<const InstanceSettings::Values> InstanceSettings::Snapshot() const
{
  sync::MutexLock lock(valuesMutex);
  return values;
}

void InstanceSettings::Publish(std::shared_ptr<const Values> newValues)
{
  sync::MutexLock lock(valuesMutex);
  values = std::move(newValues);
}

void InstanceSettings::ReadSettings()
{
  const std::shared_ptr<const Values> current = Snapshot();
  // Starts from the defaults, not from the current set: a key that Kodi has no value for falls
  // back to its default, except the three lists copied below.
  auto next = std::make_shared<Values>();
  // The codec and HDR lists keep what they hold when Kodi has no value.
  next->directPlayVideoCodecs = current->directPlayVideoCodecs;
  next->directPlayAudioCodecs = current->directPlayAudioCodecs;
  next->allowedHdrTypes = current->allowedHdrTypes;

  // The reader and v both refer to *next, so they must not be used after the set is handed over at
  // the end.
  Reader reader(*next);
  Values& v = *next;

  reader.ReadDeviceId();

  reader.Read("jellyfinServerAddress", v.jellyfinServerAddress);
  // Derived here so that the address and its base URL are published together and cannot disagree.
  v.jellyfinBaseUrl = BaseUrlOf(v.jellyfinServerAddress);
  reader.Read("isLoggedIn", v.isLoggedIn);
  reader.Read("jellyfinServerName", v.jellyfinServerName);
  reader.Read("jellyfinDisplayUsername", v.jellyfinDisplayUsername);
  reader.Read("jellyfinAccessToken", v.jellyfinAccessToken);
  reader.Read("jellyfinUserId", v.jellyfinUserId);

  reader.Read("forceTranscode", v.forceTranscode);
  reader.Read("forceTranscoding", v.forceTranscoding);
  reader.Read("directPlayVideoCodecs", v.directPlayVideoCodecs);
  reader.Read("directPlayAudioCodecs", v.directPlayAudioCodecs);
  reader.Read("allowedHdrTypes", v.allowedHdrTypes);
  reader.Read("preferredVideoCodec", v.preferredVideoCodec);
  reader.Read("preferredAudioCodec", v.preferredAudioCodec);
  reader.Read("maxAudioChannels", v.maxAudioChannels);
  reader.Read("maxStreamingBitrate", v.maxStreamingBitrate);
  reader.Read("maxResolution", v.maxResolution);

  reader.Read("inputStream", v.inputStream);
  // A stored 3 is replaced by 0 in the set, in the recorded text and in Kodi. Changing the
  // recorded text as well keeps the report of this write from looking like a new value.
  if (v.inputStream == 3)
  {
    v.inputStream = 0;
    v.readValues["inputStream"] = "0";
    kodi::addon::SetSettingInt("inputStream", 0);
  }

  reader.Read("timeshiftEnabled", v.timeshiftEnabled);
  reader.Read("inProgressInputStream", v.inProgressInputStream);
  reader.Read("mediaSegmentsEnabled", v.mediaSegmentsEnabled);
  reader.Read("skipCommercialMode", v.skipCommercialMode);

  // Must come before referencePlaylistEnabled is read, because the carry-over may write that key.
  reader.ReadPlaylistLocation();
  reader.Read("referencePlaylistEnabled", v.referencePlaylistEnabled);
  reader.Read("catchupEnabled", v.catchupEnabled);
  reader.Read("catchupQueryFormat", v.catchupQueryFormat);
  reader.Read("catchupDays", v.catchupDays);
  reader.Read("allChannelsCatchupMode", v.allChannelsCatchupMode);
  reader.Read("catchupPlayEpgAsLive", v.catchupPlayEpgAsLive);
  reader.Read("catchupWatchEpgBeginBufferMins", v.catchupWatchEpgBeginBufferMins);
  // Limits change only the value in use; readValues keeps the text as read. A stored -5 works as
  // 0, yet Kodi reporting "-5" again is no change.
  v.catchupWatchEpgBeginBufferMins = std::max(0, v.catchupWatchEpgBeginBufferMins);
  reader.Read("catchupWatchEpgEndBufferMins", v.catchupWatchEpgEndBufferMins);
  v.catchupWatchEpgEndBufferMins = std::max(0, v.catchupWatchEpgEndBufferMins);
  reader.Read("catchupOnlyOnFinishedProgrammes", v.catchupOnlyOnFinishedProgrammes);

  reader.Read("jellyfinUpdateIntervalHours", v.jellyfinUpdateIntervalHours);
  reader.Read("timerRecordingPollInterval", v.timerRecordingPollInterval);
  // Held between 15 and 3600: 5 becomes 15 and 7200 becomes 3600.
  v.timerRecordingPollInterval = std::max(15, std::min(3600, v.timerRecordingPollInterval));
  reader.Read("connectionchecktimeout", v.connectionchecktimeout);
  v.connectionchecktimeout = std::max(1, v.connectionchecktimeout);
  reader.Read("connectioncheckinterval", v.connectioncheckinterval);
  v.connectioncheckinterval = std::max(5, v.connectioncheckinterval);

  // The only point where getters start to see the new set; until here they get the previous one.
  Publish(std::move(next));
}

std::string InstanceSettings::GetPreferredAudioCodecName() const
{
  // 0 and any number without a case, such as 7, give "aac".
  switch (GetPreferredAudioCodec())
  {
  case 1:
    return "ac3";
  case 2:
    return "mp3";
  case 3:
    return "opus";
  default:
    return "aac";
  }
}

std::string InstanceSettings::GetUserPath() const
{
  return kodi::addon::GetUserPath();
}

// T must be bool or std::string, the two types whose text form and Kodi write are handled here.
template <typename T>
void InstanceSettings::Persist(T Values::*field, const char* key, const T& value)
{
  {
    // One lock covers the comparison, the copy and the swap. Without it, two setters could copy
    // the same set and the later swap would lose the other's change.
    sync::MutexLock lock(valuesMutex);
    if (values.get()->*field == value)
      return;
    // Published sets are shared with readers and never altered, so the change goes into a copy.
    auto changed = std::make_shared<Values>(*values);
    changed.get()->*field = value;
    if constexpr (std::is_same_v<T, bool>)
      changed->readValues[key] = value ? "1" : "0";
    else
      changed->readValues[key] = value;
    // Swapped in before Kodi is told: after SetIsLoggedIn(true) the recorded text is already "1",
    // so Kodi's report of "1" does not count as a change.
    values = std::move(changed);
  }
  // Kodi answers a write by reporting settings back to the add-on: never hold the lock here.
  if constexpr (std::is_same_v<T, bool>)
    kodi::addon::SetSettingBoolean(key, value);
  else
    kodi::addon::SetSettingString(key, value);
}

void InstanceSettings::SetIsLoggedIn(bool value)
{
  Persist(&Values::isLoggedIn, "isLoggedIn", value);
}

void InstanceSettings::SetJellyfinServerName(const std::string& value)
{
  Persist(&Values::jellyfinServerName, "jellyfinServerName", value);
}

void InstanceSettings::SetJellyfinDisplayUsername(const std::string& value)
{
  Persist(&Values::jellyfinDisplayUsername, "jellyfinDisplayUsername", value);
}

void InstanceSettings::SetJellyfinAccessToken(const std::string& value)
{
  Persist(&Values::jellyfinAccessToken, "jellyfinAccessToken", value);
}

void InstanceSettings::SetJellyfinUserId(const std::string& value)
{
  Persist(&Values::jellyfinUserId, "jellyfinUserId", value);
}

bool InstanceSettings::ChangesValueInUse(const std::string& key,
                                         const std::string& reportedValue) const
{
  // Holding the snapshot keeps the map, and so the iterator, valid without the lock. If "60" was
  // read, a reported "60" gives false and "120" gives true.
  const std::shared_ptr<const Values> current = Snapshot();
  const auto it = current->readValues.find(key);
  return it != current->readValues.end() && it->second != reportedValue;
}

} // namespace orvane::settings
