// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "catchup/CatchupController.h"
#include "channels/ChannelGroups.h"
#include "channels/Channels.h"
#include "connection/ConnectionMonitor.h"
#include "connection/IConnectionListener.h"
#include "jellyfin/JellyfinAuth.h"
#include "jellyfin/SharedClient.h"
#include "livetv/ChannelLoader.h"
#include "playback/PlaybackResolver.h"
#include "playback/StreamProperties.h"
#include "recordings/RecordingManager.h"
#include "recordings/TimerOperations.h"
#include "settings/InstanceSettings.h"
#include "sync/Mutex.h"
#include "utilities/Clock.h"
#include "utilities/StreamUtils.h"

#include <kodi/addon-instance/PVR.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace orvane
{

// The PVR client instance Kodi drives: one per configured add-on instance. Kodi owns the object;
// it is created and started by the add-on object and deleted by Kodi's glue.
class ATTR_DLL_LOCAL Orvane : public kodi::addon::CInstancePVRClient,
                              public connection::IConnectionListener
{
public:
  // timerTiming: how timer changes wait; clock: the time every component of the instance goes
  // by (tests pass short waits and a fixed clock).
  explicit Orvane(const kodi::addon::IInstanceInfo& instance,
                  recordings::TimerTiming timerTiming = {},
                  std::shared_ptr<const utilities::Clock> clock = utilities::Clock::System());
  ~Orvane() override;

  // Starts the connection monitor; no server request is made on Kodi's thread.
  bool Start();

  // The connection monitor's reports, on its thread.
  void ConnectionLost() override;
  // Signs in with the stored token, loads channels and groups and (re)starts the update thread.
  // False asks the monitor to try again at its next successful probe.
  bool ConnectionEstablished() override;

  // A setting Kodi reports as changed (through the add-on object).
  void OnSettingChanged(const std::string& settingName,
                        const kodi::addon::CSettingValue& settingValue);
  // Set once a restart of the add-on was asked for; never cleared.
  bool IsRestartRequested() const { return restartRequested.load(std::memory_order_acquire); }
  // Set when a setting change asks for the channels to be loaded again.
  bool IsChannelReloadPending() const { return reloadChannels.load(); }

  PVR_ERROR GetCapabilities(kodi::addon::PVRCapabilities& capabilities) override;
  PVR_ERROR GetBackendName(std::string& name) override;
  PVR_ERROR GetBackendVersion(std::string& version) override;
  PVR_ERROR SetEPGMaxPastDays(int pastDays) override;
  PVR_ERROR SetEPGMaxFutureDays(int futureDays) override;
  PVR_ERROR OnPowerSavingActivated() override;
  PVR_ERROR OnPowerSavingDeactivated() override;
  PVR_ERROR GetConnectionString(std::string& connection) override;
  PVR_ERROR OnSystemSleep() override;
  PVR_ERROR OnSystemWake() override;
  // Answered by the channel loader, without the instance lock.
  PVR_ERROR GetEPGForChannel(int channelUid, time_t start, time_t end,
                             kodi::addon::PVREPGTagsResultSet& results) override;

  // Kodi's channel and group lists, answered from the last load under the instance lock. The
  // instance offers no radio: radio requests get no entries.
  PVR_ERROR GetChannelsAmount(int& amount) override;
  PVR_ERROR GetChannels(bool radio, kodi::addon::PVRChannelsResultSet& results) override;
  PVR_ERROR GetChannelGroupsAmount(int& amount) override;
  PVR_ERROR GetChannelGroups(bool radio, kodi::addon::PVRChannelGroupsResultSet& results) override;
  PVR_ERROR GetChannelGroupMembers(const kodi::addon::PVRChannelGroup& group,
                                   kodi::addon::PVRChannelGroupMembersResultSet& results) override;

  PVR_ERROR GetSignalStatus(int channelUid, kodi::addon::PVRSignalStatus& signalStatus) override;
  // In KiB; not implemented whenever the server cannot tell.
  PVR_ERROR GetDriveSpace(uint64_t& total, uint64_t& used) override;

  // Timers and recordings, answered by the recording manager once the first connection created
  // it. Timer changes run on workers: Kodi waits at most three seconds for their answer.
  PVR_ERROR GetTimerTypes(std::vector<kodi::addon::PVRTimerType>& types) override;
  PVR_ERROR GetTimersAmount(int& amount) override;
  PVR_ERROR GetTimers(kodi::addon::PVRTimersResultSet& results) override;
  PVR_ERROR AddTimer(const kodi::addon::PVRTimer& timer) override;
  PVR_ERROR DeleteTimer(const kodi::addon::PVRTimer& timer, bool forceDelete) override;
  PVR_ERROR UpdateTimer(const kodi::addon::PVRTimer& timer) override;
  // Deleted recordings are not offered.
  PVR_ERROR GetRecordingsAmount(bool deleted, int& amount) override;
  PVR_ERROR GetRecordings(bool deleted, kodi::addon::PVRRecordingsResultSet& results) override;
  PVR_ERROR DeleteRecording(const kodi::addon::PVRRecording& recording) override;
  PVR_ERROR SetRecordingPlayCount(const kodi::addon::PVRRecording& recording, int count) override;
  PVR_ERROR SetRecordingLastPlayedPosition(const kodi::addon::PVRRecording& recording,
                                           int lastplayedposition) override;
  PVR_ERROR GetRecordingLastPlayedPosition(const kodi::addon::PVRRecording& recording,
                                           int& position) override;
  PVR_ERROR GetRecordingEdl(const kodi::addon::PVRRecording& recording,
                            std::vector<kodi::addon::PVREDLEntry>& edl) override;
  PVR_ERROR
  GetRecordingStreamProperties(const kodi::addon::PVRRecording& recording,
                               std::vector<kodi::addon::PVRStreamProperty>& properties) override;
  // One recorded stream at a time, read through the add-on.
  bool OpenRecordedStream(const kodi::addon::PVRRecording& recording) override;
  void CloseRecordedStream() override;
  int ReadRecordedStream(unsigned char* buffer, unsigned int size) override;
  int64_t SeekRecordedStream(int64_t position, int whence) override;
  int64_t LengthRecordedStream() override;

  // Live channels and guide entries. One stream request is served at a time (streamMutex), so
  // concurrent requests never mix the catch-up window or the resolver's playback state.
  PVR_ERROR GetChannelStreamProperties(const kodi::addon::PVRChannel& channel,
                                       playback::StreamPropertyList& properties) override;
  bool OpenLiveStream(const kodi::addon::PVRChannel& channel) override;
  void CloseLiveStream() override;
  PVR_ERROR GetEPGTagStreamProperties(const kodi::addon::PVREPGTag& tag,
                                      playback::StreamPropertyList& properties) override;
  PVR_ERROR IsEPGTagPlayable(const kodi::addon::PVREPGTag& tag, bool& isPlayable) override;
  PVR_ERROR IsEPGTagRecordable(const kodi::addon::PVREPGTag& tag, bool& isRecordable) override;
  // Appends "pvr.nivra.playsessionid" when the playback resolver holds a play session.
  void AddPlaySessionProperty(playback::StreamPropertyList& properties);

  // A copy of a channel of the last load, taken under the instance lock so that callers work on
  // it without holding the lock; false (and out untouched) when there is none.
  bool GetChannel(const kodi::addon::PVRChannel& channel, data::Channel& out);
  bool GetChannel(int uniqueId, data::Channel& out);
  // Puts a freshly loaded pair of collections in place under the instance lock; the arguments
  // receive the previous contents, which are thus released after the lock. A failed load (its
  // failed flags set) replaces nothing once a load succeeded: playback and Kodi's lists go on
  // with the last good channels through a passing server fault. True when it was put in place.
  bool SwapChannelCollections(channels::Channels& loadedChannels,
                              channels::ChannelGroups& loadedGroups);

private:
  // Loads channels and groups into fresh collections and puts them in place; true when the
  // load succeeded.
  bool ReloadChannels(const std::shared_ptr<livetv::ChannelLoader>& loader);
  std::shared_ptr<livetv::ChannelLoader> GetChannelLoader();
  // The playback resolver, or none before the first connection.
  std::shared_ptr<playback::PlaybackResolver> GetPlaybackResolver();
  // The catch-up path: the URL and properties the catch-up controller gives for the channel;
  // the URL played.
  std::string AddCatchupStreamProperties(playback::StreamPropertyList& properties,
                                         data::Channel& channel, const std::string& playlistUrl)
      REQUIRES(streamMutex);
  // The recording manager, or none before the first connection.
  std::shared_ptr<recordings::RecordingManager> RecordingManager();
  // Creates the manager at the first connection (else gives it the new client) and polls it;
  // the poll's change flags.
  int ConnectRecordingManager(const std::shared_ptr<jellyfin::JellyfinClient>& client,
                              const std::shared_ptr<livetv::ChannelLoader>& loader,
                              const std::shared_ptr<playback::PlaybackResolver>& playback);
  // The update thread's poll of timers and recordings.
  void PollRecordingManager(recordings::RecordingManager& manager);
  void TriggerPolledChanges(int changes);
  // After a timer change: reloads the lists and has Kodi read them and the channel's guide.
  void RefreshAfterTimerChange(recordings::RecordingManager& manager,
                               const kodi::addon::PVRTimer& timer);
  void RestartUpdateThread();
  void StopUpdateThread();
  // The update thread: periodic channel reloads and the ones settings changes ask for.
  void Process();

  const std::shared_ptr<const utilities::Clock> clock;
  // Raised when the instance is destroyed: ends the requests and pauses of its threads.
  const std::shared_ptr<utilities::StopSignal> stop = std::make_shared<utilities::StopSignal>();
  std::shared_ptr<settings::InstanceSettings> settings;
  channels::Channels channels GUARDED_BY(mutex);
  channels::ChannelGroups channelGroups GUARDED_BY(mutex); // refers to channels
  std::unique_ptr<connection::ConnectionMonitor> connectionMonitor;
  jellyfin::SharedClient sharedClient;
  // Set on the monitor thread.
  std::shared_ptr<livetv::ChannelLoader> channelLoader GUARDED_BY(loaderMutex);
  // Set with the loader; refers to sharedClient.
  std::shared_ptr<playback::PlaybackResolver> playbackResolver GUARDED_BY(loaderMutex);
  sync::Mutex loaderMutex;
  sync::Mutex streamMutex; // held through each stream-property request
  // From the first guide catch-up.
  std::unique_ptr<catchup::CatchupController> catchupController GUARDED_BY(streamMutex);
  // Set on the monitor thread.
  std::shared_ptr<recordings::RecordingManager> recordingManager GUARDED_BY(recordingManagerMutex);
  sync::Mutex recordingManagerMutex;
  std::shared_ptr<jellyfin::JellyfinAuth> auth;
  std::atomic<bool> updateRunning{false};
  std::thread updateThread;
  sync::Mutex updateMutex; // with updateWake: lets a stop end the update thread's wait at once
  sync::CondVar updateWake;
  sync::Mutex mutex; // the instance lock
  std::atomic<bool> reloadChannels{false};
  std::atomic<bool> restartRequested{false};
  std::atomic<bool> insecureWarningShown{false};
  bool authFailureNotified = false;              // connection monitor thread only
  bool channelsLoaded GUARDED_BY(mutex) = false; // a load succeeded
  recordings::TimerOperations
      timerOperations; // joined in the destructor, after the update thread stopped
};

} // namespace orvane
