// SPDX-License-Identifier: GPL-2.0-or-later
#include "Orvane.h"

#include "jellyfin/JellyfinClient.h"
#include "kit/AddonVersion.h"
#include "utilities/Logger.h"

#include <array>
#include <functional>
#include <optional>
#include <utility>

namespace orvane
{

using utilities::Logger;

namespace
{
constexpr uint32_t STRING_KODI_OK = 186; // Kodi's own "OK"
constexpr std::chrono::milliseconds TIMER_CHANGE_GRACE{1000};
// Also the playback's end gets it, at the same time as the timer changes.
constexpr std::chrono::milliseconds PLAYBACK_END_GRACE{1000};
} // namespace

Orvane::Orvane(const kodi::addon::IInstanceInfo& instance, recordings::TimerTiming timerTiming,
               std::shared_ptr<const utilities::Clock> instanceClock)
    : kodi::addon::CInstancePVRClient(instance), clock(std::move(instanceClock)),
      settings(std::make_shared<settings::InstanceSettings>()), channels(settings),
      channelGroups(channels, settings),
      auth(std::make_shared<jellyfin::JellyfinAuth>(settings, clock, stop)),
      timerOperations(timerTiming)
{
  connectionMonitor = std::make_unique<connection::ConnectionMonitor>(
      *this, settings,
      [this](const std::string& connection, PVR_CONNECTION_STATE state, const std::string& message)
      { ConnectionStateChange(connection, state, message); },
      clock);
  // Signed in, Kodi's list requests answer a server error rather than an empty list until the
  // first load replaces both collections.
  if (settings->GetIsLoggedIn())
  {
    channels.SetChannelsLoadFailed(true);
    channelGroups.SetChannelGroupsLoadFailed(true);
  }
}

Orvane::~Orvane()
{
  // A timer change the user made, and the end of what plays (its stop report and live stream
  // close), get a moment to reach the server; then every request and pause of the instance's
  // threads ends at once, so that destruction takes about two seconds at most whatever the
  // server does.
  const auto playbackEndDeadline = std::chrono::steady_clock::now() + PLAYBACK_END_GRACE;
  const auto playback = GetPlaybackResolver();
  if (playback)
    playback->PostEnd();
  timerOperations.WaitForRunning(TIMER_CHANGE_GRACE);
  if (playback && !playback->WaitForReports(playbackEndDeadline))
    Logger::Log(utilities::LEVEL_WARNING,
                "%s - The server did not hear the playback's end in time: its stream is closed at "
                "the next start",
                "~Orvane");
  stop->Raise();
  connectionMonitor->Stop();
  Logger::Log(utilities::LEVEL_DEBUG, "%s Stopping update thread...", "~Orvane");
  StopUpdateThread();
  timerOperations.JoinAll();
  sync::MutexLock lock(mutex);
  channels.Clear();
  channelGroups.Clear();
  connectionMonitor.reset();
}

bool Orvane::Start()
{
  sync::MutexLock lock(mutex);
  connectionMonitor->Start();
  return true;
}

PVR_ERROR Orvane::GetCapabilities(kodi::addon::PVRCapabilities& capabilities)
{
  capabilities.SetSupportsEPG(true);
  capabilities.SetSupportsTV(true);
  capabilities.SetSupportsRadio(false);
  capabilities.SetSupportsRecordings(true);
  capabilities.SetSupportsTimers(true);
  capabilities.SetSupportsChannelGroups(true);
  capabilities.SetSupportsRecordingPlayCount(true);
  capabilities.SetSupportsLastPlayedPosition(true);
  capabilities.SetSupportsRecordingEdl(true);
  capabilities.SetSupportsRecordingsRename(false);
  capabilities.SetSupportsRecordingsLifetimeChange(false);
  capabilities.SetSupportsDescrambleInfo(false);
  capabilities.SetSupportsProviders(false);
  capabilities.SetSupportsRecordingsDelete(true);
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Orvane::GetBackendName(std::string& name)
{
  name = "Nivra PVR";
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Orvane::GetBackendVersion(std::string& version)
{
  version = kit::ADDON_CLIENT_VERSION;
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Orvane::SetEPGMaxPastDays(int)
{
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Orvane::SetEPGMaxFutureDays(int)
{
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Orvane::OnPowerSavingActivated()
{
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Orvane::OnPowerSavingDeactivated()
{
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Orvane::GetChannelsAmount(int& amount)
{
  sync::MutexLock lock(mutex);
  amount = channels.GetChannelsAmount();
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Orvane::GetChannels(bool radio, kodi::addon::PVRChannelsResultSet& results)
{
  if (radio)
    return PVR_ERROR_NO_ERROR;
  sync::MutexLock lock(mutex);
  return channels.GetChannels(results, false);
}

PVR_ERROR Orvane::GetChannelGroupsAmount(int& amount)
{
  sync::MutexLock lock(mutex);
  amount = channelGroups.GetChannelGroupsAmount();
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Orvane::GetChannelGroups(bool radio, kodi::addon::PVRChannelGroupsResultSet& results)
{
  if (radio)
    return PVR_ERROR_NO_ERROR;
  sync::MutexLock lock(mutex);
  return channelGroups.GetChannelGroups(results, false);
}

PVR_ERROR Orvane::GetChannelGroupMembers(const kodi::addon::PVRChannelGroup& group,
                                         kodi::addon::PVRChannelGroupMembersResultSet& results)
{
  sync::MutexLock lock(mutex);
  return channelGroups.GetChannelGroupMembers(group, results);
}

bool Orvane::GetChannel(const kodi::addon::PVRChannel& channel, data::Channel& out)
{
  sync::MutexLock lock(mutex);
  return channels.GetChannel(channel, out);
}

bool Orvane::GetChannel(int uniqueId, data::Channel& out)
{
  sync::MutexLock lock(mutex);
  return channels.GetChannel(uniqueId, out);
}

bool Orvane::SwapChannelCollections(channels::Channels& loadedChannels,
                                    channels::ChannelGroups& loadedGroups)
{
  const bool failed = loadedChannels.GetChannelsLoadFailed();
  sync::MutexLock lock(mutex);
  if (failed && channelsLoaded)
  {
    Logger::Log(utilities::LEVEL_WARNING, "%s - Channel reload failed; keeping the loaded channels",
                __func__);
    return false;
  }
  channels.SwapContents(loadedChannels);
  channelGroups.SwapContents(loadedGroups);
  channelsLoaded = channelsLoaded || !failed;
  return true;
}

void Orvane::OnSettingChanged(const std::string& settingName,
                              const kodi::addon::CSettingValue& settingValue)
{
  // Values the add-on writes itself; Kodi reports them back after every write.
  static const std::array<const char*, 10> writtenByAddon = {
      "isLoggedIn",           "jellyfinServerName",   "jellyfinDisplayUsername",
      "jellyfinAccessToken",  "jellyfinUserId",       "sessionItemId",
      "sessionMediaSourceId", "sessionPlaySessionId", "sessionLiveStreamId",
      "sessionPlayMethod"};

  // Buttons store "trigger". The key is reset before acting so that the next press is reported
  // again; the echo of that reset does nothing.
  const std::pair<const char*, std::function<void()>> buttons[] = {
      {"loginButton", [this] { auth->RunLogin(); }},
      {"logoutButton", [this] { auth->RunLogout(); }},
      {"testConnection", [this] { auth->TestConnection(); }},
      {"restartAddon", [this] { restartRequested.store(true, std::memory_order_release); }},
  };

  const std::string value = settingValue.GetString();
  for (const auto& [key, press] : buttons)
  {
    if (settingName != key)
      continue;
    if (value == "trigger")
    {
      kodi::addon::SetSettingString(key, "");
      press();
    }
    return;
  }
  for (const char* key : writtenByAddon)
  {
    if (settingName == key)
      return;
  }
  // Kodi re-reports every setting whenever the add-on writes one; only a new value of a setting
  // the instance reads is a change.
  if (!settings->ChangesValueInUse(settingName, value))
    return;

  settings->ReadSettings();
  reloadChannels.store(true);
}

PVR_ERROR Orvane::GetSignalStatus(int channelUid, kodi::addon::PVRSignalStatus& signalStatus)
{
  // Kodi asks only while its player plays the channel: the player's heartbeat.
  if (const auto playback = GetPlaybackResolver())
    playback->PlayerBeat(channelUid);
  signalStatus.SetAdapterName("Nivra Jellyfin PVR");
  signalStatus.SetAdapterStatus(kodi::addon::GetLocalizedString(STRING_KODI_OK));
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Orvane::GetDriveSpace(uint64_t& total, uint64_t& used)
{
  const std::shared_ptr<jellyfin::JellyfinClient> client = sharedClient.Get();
  if (!client || settings->GetJellyfinAccessToken().empty())
    return PVR_ERROR_NOT_IMPLEMENTED;
  uint64_t totalBytes = 0;
  uint64_t usedBytes = 0;
  const auto playback = GetPlaybackResolver();
  std::optional<playback::PlayerHeartbeat::Hold> heartbeatHold;
  if (playback)
    heartbeatHold.emplace(playback->Heartbeat());
  // Kodi shows no drive space at all rather than an error when the server cannot tell.
  if (!client->GetStorageInfo(totalBytes, usedBytes))
    return PVR_ERROR_NOT_IMPLEMENTED;
  total = totalBytes / 1024;
  used = usedBytes / 1024;
  return PVR_ERROR_NO_ERROR;
}

} // namespace orvane
