// SPDX-License-Identifier: GPL-2.0-or-later
#include "ConnectionMonitor.h"

#include "utilities/Logger.h"
#include "utilities/WebUtils.h"

#include <algorithm>

namespace orvane::connection
{

using utilities::Logger;

namespace
{
// Consecutive failures that are retried after half the interval before backing off to it.
constexpr int FAST_RETRIES = 5;
} // namespace

ConnectionMonitor::ConnectionMonitor(IConnectionListener& connectionListener,
                                     std::shared_ptr<settings::InstanceSettings> instanceSettings,
                                     StateReporter stateReporter,
                                     std::shared_ptr<const utilities::Clock> instanceClock)
    : listener(connectionListener), settings(std::move(instanceSettings)),
      reporter(std::move(stateReporter)), clock(std::move(instanceClock))
{
}

ConnectionMonitor::~ConnectionMonitor()
{
  // Stop joins the probe thread; a std::thread destroyed while still joinable would end the whole
  // program.
  Stop();
}

void ConnectionMonitor::Start()
{
  // Set before the thread exists, so "connecting" is reported ahead of anything the first probe
  // finds.
  SetState(PVR_CONNECTION_STATE_CONNECTING);
  // Must be true before the thread starts, or Process could find it false and return without
  // probing.
  running = true;
  thread = std::thread([this] { Process(); });
}

void ConnectionMonitor::Stop()
{
  // The flag ends the loop in Process, and the signal cuts short the probe or wait the thread is
  // in. With the flag alone the join could take a whole interval.
  running = false;
  stopSignal.Raise();
  if (thread.joinable())
    thread.join();
  Disconnect();
}

void ConnectionMonitor::Disconnect()
{
  sync::MutexLock lock(mutex);
  listener.ConnectionLost();
}

void ConnectionMonitor::OnSleep()
{
  sync::MutexLock lock(mutex);
  Logger::Log(utilities::LEVEL_DEBUG, "%s going to sleep", __func__);
  suspended = true;
}

void ConnectionMonitor::OnWake()
{
  sync::MutexLock lock(mutex);
  Logger::Log(utilities::LEVEL_DEBUG, "%s Waking up", __func__);
  suspended = false;
}

bool ConnectionMonitor::SetState(PVR_CONNECTION_STATE newState)
{
  {
    // The lock covers only the comparison and the change. The listener and the reporter run after
    // its release, so a slow one does not hold up OnSleep or OnWake.
    sync::MutexLock lock(mutex);
    if (newState == state || suspended)
      return false;
    const PVR_CONNECTION_STATE oldState = state;
    state = newState;
    Logger::Log(utilities::LEVEL_DEBUG, "connection state change (%d -> %d)",
                static_cast<int>(oldState), static_cast<int>(newState));
  }

  if (newState == PVR_CONNECTION_STATE_CONNECTED)
    reconnectPending = !listener.ConnectionEstablished();
  else if (newState == PVR_CONNECTION_STATE_SERVER_UNREACHABLE)
    listener.ConnectionLost();

  reporter(settings->GetJellyfinBaseUrl(), newState, "");
  return true;
}

void ConnectionMonitor::Process()
{
  // The setting is in seconds, the waits in milliseconds: 10 gives a full wait of 10000 and a
  // short one of 5000. Both are worked out once per thread.
  const int fullWait = settings->GetConnectioncheckinterval() * 1000;
  const int shortWait = fullWait / 2;

  while (running)
  {
    // OnWake only clears the flag and does not end the wait, so probing resumes up to one full
    // interval after a wake.
    while (suspended && running)
    {
      Logger::Log(utilities::LEVEL_DEBUG, "%s - suspended, waiting for wakeup...", __func__);
      Wait(fullWait);
    }
    if (!running)
      break;

    // Read anew in each round, so a changed address is used from the next probe on.
    const std::string url = settings->GetConnectionCheckUrl();
    const int timeout = settings->GetConnectionchecktimeout();
    if (settings->GetJellyfinServerAddress().empty())
    {
      Wait(fullWait);
      continue;
    }

    if (utilities::WebUtils::Check(url, timeout, false, &stopSignal))
    {
      // SetState calls the listener itself when the state changes. The second call is for a server
      // that was already connected but whose setup the listener had reported as incomplete.
      if (!SetState(PVR_CONNECTION_STATE_CONNECTED) && reconnectPending && !suspended)
        reconnectPending = !listener.ConnectionEstablished();
      failureCount = 0;
      Wait(fullWait);
    }
    else
    {
      if (failureCount == 0)
        Logger::Log(utilities::LEVEL_ERROR, "%s - unable to connect to: %s", __func__,
                    utilities::WebUtils::RedactUrl(url).c_str());
      SetState(PVR_CONNECTION_STATE_SERVER_UNREACHABLE);
      ++failureCount;
      // The count is already raised here: failures 1 to 5 wait half the interval, the sixth and
      // later ones all of it.
      Wait(failureCount <= FAST_RETRIES ? shortWait : fullWait);
    }
  }
}

bool ConnectionMonitor::Wait(int milliseconds)
{
  return clock->Sleep(std::chrono::milliseconds(std::max(milliseconds, 0)), &stopSignal);
}

} // namespace orvane::connection
