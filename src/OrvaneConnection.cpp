// SPDX-License-Identifier: GPL-2.0-or-later
// The instance's main flow: what happens when the server becomes reachable or is lost, the update
// thread that reloads channels, and the answers that depend on the connection.
#include "Orvane.h"

#include "jellyfin/JellyfinClient.h"
#include "utilities/Logger.h"
#include "utilities/Toast.h"
#include "utilities/WebUtils.h"

#include <algorithm>
#include <chrono>

namespace orvane
{

using utilities::Logger;
using utilities::Toast;

namespace
{
constexpr int STRING_INSECURE_CONNECTION = 30727;
constexpr int STRING_TOKEN_REJECTED = 30833;
// The pace of the update thread. Player and recording follow-up run once per tick, and the reload
// and poll intervals are compared only at a tick, so either job starts at the first tick after its
// interval ran out.
constexpr auto UPDATE_TICK = std::chrono::seconds(2);
// Pause between seeing a reload request and acting on it, so that requests arriving close together
// are served by one load.
constexpr auto RELOAD_SETTLE = std::chrono::seconds(1);
} // namespace

PVR_ERROR Orvane::GetConnectionString(std::string& connection)
{
  connection = settings->GetJellyfinBaseUrl();
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Orvane::OnSystemSleep()
{
  connectionMonitor->OnSleep();
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Orvane::OnSystemWake()
{
  connectionMonitor->OnWake();
  return PVR_ERROR_NO_ERROR;
}

PVR_ERROR Orvane::GetEPGForChannel(int channelUid, time_t start, time_t end,
                                   kodi::addon::PVREPGTagsResultSet& results)
{
  // Only the pointer is copied under loaderMutex. The guide load runs after the lock is released
  // and so does not block others that need the loader. Until the first successful sign-in there is
  // no loader, and the guide is answered as empty, not as an error.
  std::shared_ptr<livetv::ChannelLoader> loader;
  {
    sync::MutexLock lock(loaderMutex);
    loader = channelLoader;
  }
  if (!loader)
    return PVR_ERROR_NO_ERROR;
  return loader->LoadEpg(channelUid, start, end, results);
}

void Orvane::ConnectionLost()
{
  Logger::Log(utilities::LEVEL_INFO, "%s Connection lost.", __func__);
}

// Returns true when the channels were loaded, but also when nobody is logged in, so true alone
// does not mean that channels or an update thread exist. A rejected sign-in and a failed channel
// load both give false.
bool Orvane::ConnectionEstablished()
{
  // Read first: the login check, the warning and the new client below all depend on these
  // settings.
  settings->ReadSettings();
  if (!settings->GetIsLoggedIn())
  {
    Logger::Log(utilities::LEVEL_INFO,
                "%s - Not logged in, skipping authentication. Use addon settings to log in.",
                __func__);
    return true;
  }

  // Nothing in this method clears the flag, so reconnecting does not repeat the warning.
  if (!insecureWarningShown && settings->IsInsecureRemoteConnection())
  {
    insecureWarningShown = true;
    Toast::Warning(STRING_INSECURE_CONNECTION);
  }

  // Each connection gets a new client. The shared client and auth take it before authentication,
  // the loader and the recording manager only once it has succeeded.
  auto client = std::make_shared<jellyfin::JellyfinClient>(settings, clock, stop);
  sharedClient.SetClient(client);
  auth->SetClient(client);
  Logger::Log(utilities::LEVEL_INFO, "%s Connecting to Jellyfin at %s", __func__,
              utilities::WebUtils::RedactUrl(client->GetBaseUrl()).c_str());

  if (!client->Authenticate())
  {
    // The checks the client made logged why they failed; without credentials it made none.
    Logger::Log(client->HasCredentials() ? utilities::LEVEL_WARNING : utilities::LEVEL_ERROR,
                "%s - Authentication failed. Token may have expired — please log in again.",
                __func__);
    // One message per run of failures: each failure is logged, but the next message needs a
    // success in between, which clears the flag below.
    if (!authFailureNotified)
      Toast::Error(STRING_TOKEN_REJECTED);
    authFailureNotified = true;
    return false;
  }
  authFailureNotified = false;
  Logger::Log(utilities::LEVEL_INFO, "%s Authenticated, loading channels", __func__);
  const std::string serverId = auth->FetchAndStoreServerName();

  // Loader and resolver are created together, once. On later connections only the loader needs the
  // new client here, since the resolver was built on sharedClient. The local copies let the slow
  // work below run without the lock.
  std::shared_ptr<livetv::ChannelLoader> loader;
  std::shared_ptr<playback::PlaybackResolver> playback;
  {
    sync::MutexLock lock(loaderMutex);
    if (channelLoader)
    {
      channelLoader->SetClient(client);
    }
    else
    {
      channelLoader = std::make_shared<livetv::ChannelLoader>(client, settings, clock);
      playbackResolver =
          std::make_shared<playback::PlaybackResolver>(sharedClient, settings, clock);
    }
    loader = channelLoader;
    playback = playbackResolver;
  }
  // Without it the loader asks again, and loads no channel until the server tells it.
  if (!serverId.empty())
    loader->SetServerId(serverId);
  // The result is kept for later: when channels fail to load, timers and recordings are still
  // polled and the update thread still starts; only the channel triggers are left out.
  const bool loaded = ReloadChannels(loader);
  const int recordingChanges = ConnectRecordingManager(client, loader, playback);
  // Streams a lost connection or an earlier run left open hold tuners on the server.
  playback->ClosePendingStreams();

  kodi::Log(ADDON_LOG_INFO, "%s Starting separate client update thread...", __func__);
  RestartUpdateThread();

  if (loaded)
  {
    TriggerChannelUpdate();
    TriggerChannelGroupsUpdate();
  }
  TriggerPolledChanges(recordingChanges);
  return loaded;
}

// Fills new collections and then swaps them in, so readers keep the former ones during the load.
// The swap happens whatever the loader returns; the result tells the caller whether to notify
// Kodi.
bool Orvane::ReloadChannels(const std::shared_ptr<livetv::ChannelLoader>& loader)
{
  channels::Channels loadedChannels(settings);
  channels::ChannelGroups loadedGroups(loadedChannels, settings);
  loadedChannels.Init();
  loadedGroups.Init();
  const bool loaded = loader->LoadChannels(loadedChannels, loadedGroups);
  SwapChannelCollections(loadedChannels, loadedGroups);
  return loaded;
}

void Orvane::RestartUpdateThread()
{
  // The old thread must be joined first, because assigning to a std::thread that is still joinable
  // ends the program. The flag is set before the start, or Process could leave its loop at once.
  StopUpdateThread();
  updateRunning = true;
  updateThread = std::thread([this] { Process(); });
}

// The flag changes under updateMutex so that a thread about to wait cannot miss the wake-up. The
// join comes after the lock is released, because the woken thread needs that mutex to leave its
// wait. Must not be called on the update thread, which cannot join itself.
void Orvane::StopUpdateThread()
{
  {
    sync::MutexLock lock(updateMutex);
    updateRunning = false;
  }
  updateWake.NotifyAll();
  if (updateThread.joinable())
    updateThread.join();
}

void Orvane::Process()
{
  using Clock = std::chrono::steady_clock;
  auto last = Clock::now();
  std::chrono::seconds sinceReload{0};
  std::chrono::seconds sincePoll{0};

  // Waits one interval; false when the thread is asked to stop meanwhile.
  const auto wait = [this](std::chrono::seconds interval)
  {
    sync::MutexLock lock(updateMutex);
    return !updateWake.WaitFor(updateMutex, interval, [this] { return !updateRunning.load(); });
  };

  while (updateRunning)
  {
    if (!wait(UPDATE_TICK))
      break;
    const auto now = Clock::now();
    // Counted in whole seconds: a pass of 2.9 seconds adds 2, so the intervals are minimums.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - last);
    sinceReload += elapsed;
    sincePoll += elapsed;
    last = now;

    // At least one hour: a setting of 0 would otherwise ask for a reload at every tick.
    const auto reloadInterval =
        std::chrono::hours(std::max(1, settings->GetJellyfinUpdateIntervalHours()));
    if (sinceReload >= reloadInterval)
      reloadChannels = true;

    const bool signedIn = !settings->GetJellyfinAccessToken().empty();
    if (signedIn)
      if (const auto playback = GetPlaybackResolver())
      {
        playback->FollowPlayer();
        playback->FollowRecording();
      }

    const auto manager = RecordingManager();
    // updateRunning is tested again so that a stop requested during the follow-up above does not
    // start a poll.
    if (signedIn && updateRunning && manager &&
        sincePoll >= std::chrono::seconds(settings->GetTimerRecordingPollInterval()))
    {
      PollRecordingManager(*manager);
      sincePoll = std::chrono::seconds(0);
    }

    // Without a token the request is not lost: reloadChannels stays set until a tick finds one.
    if (!settings->GetJellyfinAccessToken().empty() && updateRunning && reloadChannels)
    {
      if (!wait(RELOAD_SETTLE))
        break;
      // Cleared before the read: a change reported during the load asks for another one.
      reloadChannels = false;
      settings->ReadSettings();
      std::shared_ptr<livetv::ChannelLoader> loader;
      {
        sync::MutexLock lock(loaderMutex);
        loader = channelLoader;
      }
      if (loader && ReloadChannels(loader))
      {
        TriggerChannelUpdate();
        TriggerChannelGroupsUpdate();
      }
      // Also after a failed load, which is then tried again at the next interval or request, not
      // at the next tick.
      sinceReload = std::chrono::seconds(0);
    }
  }
}

} // namespace orvane
