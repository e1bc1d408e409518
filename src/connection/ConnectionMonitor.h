// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "IConnectionListener.h"
#include "settings/InstanceSettings.h"

#include <kodi/c-api/addon-instance/pvr/pvr_general.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace orvane
{

// Probes the server's ping URL on a background thread, keeps the connection state, reports
// every change to Kodi and tells the listener when the server becomes reachable or not.
class ConnectionMonitor
{
public:
  // Passes a state change on to Kodi (the instance's ConnectionStateChange).
  using StateReporter = std::function<void(const std::string& connectionString,
                                           PVR_CONNECTION_STATE state, const std::string& message)>;

  // How the monitor waits; tests replace the clock.
  struct Timing
  {
    int stepMilliseconds = 500; // a stop is noticed within one step
    std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds step) {
      std::this_thread::sleep_for(step);
    };
  };

  // The listener must outlive the monitor.
  ConnectionMonitor(IConnectionListener& listener, std::shared_ptr<InstanceSettings> settings,
                    StateReporter reporter);
  ConnectionMonitor(IConnectionListener& listener, std::shared_ptr<InstanceSettings> settings,
                    StateReporter reporter, Timing timing);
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
  void SleepInSteps(int milliseconds);

  IConnectionListener& listener;
  std::atomic<bool> running{false};
  std::thread thread;
  std::mutex mutex;
  std::atomic<bool> suspended{false};
  PVR_CONNECTION_STATE state = PVR_CONNECTION_STATE_UNKNOWN;
  int failureCount = 0;
  bool reconnectPending = false;
  std::shared_ptr<InstanceSettings> settings;
  StateReporter reporter;
  Timing timing;
};

} // namespace orvane
