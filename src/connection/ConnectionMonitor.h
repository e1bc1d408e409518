// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "IConnectionListener.h"
#include "settings/InstanceSettings.h"
#include "sync/Mutex.h"
#include "utilities/Clock.h"

#include <kodi/c-api/addon-instance/pvr/pvr_general.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace orvane::connection
{

// Probes the server's ping URL on a background thread, keeps the connection state, reports
// every change to Kodi and tells the listener when the server becomes reachable or not.
class ConnectionMonitor
{
public:
  // Passes a state change on to Kodi (the instance's ConnectionStateChange).
  using StateReporter = std::function<void(const std::string& connectionString,
                                           PVR_CONNECTION_STATE state, const std::string& message)>;

  // The listener must outlive the monitor. The clock times the waits between probes, which a
  // stop ends at once.
  ConnectionMonitor(IConnectionListener& listener,
                    std::shared_ptr<settings::InstanceSettings> settings, StateReporter reporter,
                    std::shared_ptr<const utilities::Clock> clock = utilities::Clock::System());
  ~ConnectionMonitor();
  ConnectionMonitor(const ConnectionMonitor&) = delete;
  ConnectionMonitor& operator=(const ConnectionMonitor&) = delete;

  // Reports "connecting" and starts probing. Calls no listener operation.
  void Start();
  // Joins the thread, then tells the listener the connection is lost.
  void Stop();
  void Disconnect();
  void OnSleep();
  void OnWake();
  // True when the state changed (never while suspended).
  bool SetState(PVR_CONNECTION_STATE newState);

private:
  void Process();
  // False when a stop ended the wait.
  bool Wait(int milliseconds);

  IConnectionListener& listener;
  std::atomic<bool> running{false};
  std::thread thread;
  sync::Mutex mutex;
  std::atomic<bool> suspended{false};
  PVR_CONNECTION_STATE state GUARDED_BY(mutex) = PVR_CONNECTION_STATE_UNKNOWN;
  int failureCount = 0;
  bool reconnectPending = false;
  std::shared_ptr<settings::InstanceSettings> settings;
  StateReporter reporter;
  std::shared_ptr<const utilities::Clock> clock;
  utilities::StopSignal stopSignal;
};

} // namespace orvane::connection
