// SPDX-License-Identifier: GPL-2.0-or-later
#include "connection/ConnectionMonitor.h"
#include "LoopbackServer.h"
#include "TestClock.h"
#include "support/HostFixture.h"

#include <atomic>
#include <condition_variable>
#include <thread>

using orvane::connection::ConnectionMonitor;
using orvane::settings::InstanceSettings;

namespace
{

// Records what the monitor tells the instance; its answer to "established" is scripted.
class RecordingListener : public orvane::connection::IConnectionListener
{
public:
  void ConnectionLost() override
  {
    // The test reads the events while calls may arrive on another thread, so each access to the
    // list takes the mutex.
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back("lost");
  }
  bool ConnectionEstablished() override
  {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back("established");
    // With no scripted answers left it accepts the connection, so a test that scripts nothing sees
    // a server that is established at once. Next() runs under the lock taken above.
    return establishedAnswers.empty() ? true : Next();
  }
  std::vector<std::string> Events()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
  // Answers are used up from the front, one per call. Fill the list before Start(), because the
  // test writes it without the mutex.
  std::vector<bool> establishedAnswers;

private:
  // The caller must hold the mutex and have checked that an answer is left. Locking here again
  // would be undefined, as std::mutex is not recursive, and so would front() on an empty vector.
  bool Next()
  {
    const bool answer = establishedAnswers.front();
    establishedAnswers.erase(establishedAnswers.begin());
    return answer;
  }
  std::mutex mutex;
  std::vector<std::string> events;
};

// The monitor's waits run on a test clock, so the probe schedule is exact and fast.
class ConnectionMonitorTest : public nivra::test::HostTest
{
protected:
  ConnectionMonitorTest()
  {
    host.SetString("deviceId", "fixed-id");
    host.SetInt("connectioncheckinterval", 60);
    host.SetInt("connectionchecktimeout", 1);
  }

  // The address goes into the host before the settings object is made, since nothing here calls
  // ReadSettings() afterwards. The report callback captures the fixture, so the monitor must not
  // outlive it; each test keeps it in a local variable.
  std::unique_ptr<ConnectionMonitor> MakeMonitor(const std::string& address)
  {
    host.SetString("jellyfinServerAddress", address);
    settings = std::make_shared<InstanceSettings>();
    return std::make_unique<ConnectionMonitor>(
        listener, settings,
        [this](const std::string& connection, PVR_CONNECTION_STATE state, const std::string&)
        {
          std::lock_guard<std::mutex> lock(reportsMutex);
          reports.emplace_back(connection, state);
        },
        clock);
  }

  std::vector<PVR_CONNECTION_STATE> ReportedStates()
  {
    std::lock_guard<std::mutex> lock(reportsMutex);
    std::vector<PVR_CONNECTION_STATE> states;
    for (const auto& report : reports)
      states.push_back(report.second);
    return states;
  }

  // Waits (in real time) until the condition holds.
  static bool Eventually(const std::function<bool()>& condition)
  {
    // Gives up after 2000 pauses of 5 ms, at least 10 s. The condition is evaluated once more for
    // the result, so it has to be repeatable and free of side effects.
    for (int i = 0; i < 2000 && !condition(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return condition();
  }

  RecordingListener listener;
  // The time that passed for the monitor: the sum of its waits.
  long long VirtualMs() const
  {
    // Adds up the waits recorded by the shared clock, in milliseconds. Time spent on a request
    // does not count, which is why the schedule can be compared exactly.
    long long total = 0;
    for (const auto pause : clock->Pauses())
      total += pause.count();
    return total;
  }

  std::shared_ptr<testhost::TestClock> clock = testhost::TestClock::At(0);
  std::shared_ptr<InstanceSettings> settings;
  std::mutex reportsMutex;
  std::vector<std::pair<std::string, PVR_CONNECTION_STATE>> reports;
};

TEST_F(ConnectionMonitorTest, ADownServerIsRetriedAtHalfTheIntervalFiveTimesThenAtTheInterval)
{
  // The server's handler fills probeTimes while the test polls its size, so both sides lock.
  std::mutex probesMutex;
  std::vector<long long> probeTimes;
  testhost::LoopbackServer server(
      [&](const std::string&)
      {
        std::lock_guard<std::mutex> lock(probesMutex);
        // Taken while the probe is still unanswered, so the sum covers the waits before this probe
        // and not the one that follows it.
        probeTimes.push_back(VirtualMs());
        return testhost::LoopbackServer::Answer{503, "", {}};
      });
  auto monitor = MakeMonitor(server.BaseUrl());
  monitor->Start();
  ASSERT_TRUE(Eventually(
      [&]
      {
        std::lock_guard<std::mutex> lock(probesMutex);
        // The monitor does not sleep in real time and may get past eight probes before Stop()
        // takes effect. At least eight are awaited, and just the first eight are compared.
        return probeTimes.size() >= 8;
      }));
  monitor->Stop();

  std::lock_guard<std::mutex> lock(probesMutex);
  // The interval is 60 s. Five waits of 30 s lead from 0 to 150000, then full waits give 210000
  // and 270000.
  const std::vector<long long> expected = {0, 30000, 60000, 90000, 120000, 150000, 210000, 270000};
  EXPECT_EQ(std::vector<long long>(probeTimes.begin(), probeTimes.begin() + 8), expected);
  // Eight or more probes failed, yet the error is logged once and the state reported once:
  // repeated failures are not a change.
  EXPECT_EQ(host.CountLogLines(ADDON_LOG_ERROR, "Process - unable to connect to: " +
                                                    server.BaseUrl() + "/System/Ping"),
            1u);
  EXPECT_EQ(ReportedStates(),
            (std::vector<PVR_CONNECTION_STATE>{PVR_CONNECTION_STATE_CONNECTING,
                                               PVR_CONNECTION_STATE_SERVER_UNREACHABLE}));
  // The report names the base address, without the /System/Ping path that appears in the log line.
  EXPECT_EQ(reports.back().first, server.BaseUrl());
  // One loss when the server was found down, one when the monitor stopped.
  EXPECT_EQ(listener.Events(), (std::vector<std::string>{"lost", "lost"}));
}

TEST_F(ConnectionMonitorTest, OnKodi21ARefusedConnectionIsReportedUnreachable)
{
  // Kodi 21 opens the probe although nothing listens, and fails only its first read.
  host.SetUnreachableFailsOnRead(true);
  auto monitor = MakeMonitor("http://127.0.0.1:1");
  monitor->Start();
  ASSERT_TRUE(Eventually([&] { return ReportedStates().size() >= 2; }));
  monitor->Stop();

  EXPECT_EQ(ReportedStates(),
            (std::vector<PVR_CONNECTION_STATE>{PVR_CONNECTION_STATE_CONNECTING,
                                               PVR_CONNECTION_STATE_SERVER_UNREACHABLE}));
  EXPECT_EQ(listener.Events(), (std::vector<std::string>{"lost", "lost"}));
  // An assertion that ends the test here, because front() on an empty list would be undefined. The
  // opened flag then shows that the open succeeded and the failure came from the read.
  ASSERT_FALSE(host.CurlRequests().empty());
  EXPECT_TRUE(host.CurlRequests().front().opened);
  // A probe that opened but failed on reading must still close its file handle.
  EXPECT_EQ(host.OpenHandles(), 0);
}

TEST_F(ConnectionMonitorTest, AFlappingServerGivesOneReportAndOneListenerCallPerChange)
{
  // Up, up, down, down, up: the monitor sees each change once.
  const int statuses[] = {200, 200, 500, 500, 200};
  std::atomic<size_t> probes{0};
  testhost::LoopbackServer server(
      [&](const std::string&)
      {
        // The post-increment gives each request its own index. Probes after the fifth get 200
        // again, so they add no further change.
        const size_t probe = probes++;
        return testhost::LoopbackServer::Answer{
            probe < std::size(statuses) ? statuses[probe] : 200, "\"Jellyfin Server\"", {}};
      });
  auto monitor = MakeMonitor(server.BaseUrl());
  monitor->Start();
  // A probe is counted when it arrives, before the monitor has its answer. The seventh arrival
  // means that the fifth answer, the last change, has been dealt with.
  ASSERT_TRUE(Eventually([&] { return probes >= 7; }));
  monitor->Stop();

  EXPECT_EQ(ReportedStates(),
            (std::vector<PVR_CONNECTION_STATE>{
                PVR_CONNECTION_STATE_CONNECTING, PVR_CONNECTION_STATE_CONNECTED,
                PVR_CONNECTION_STATE_SERVER_UNREACHABLE, PVR_CONNECTION_STATE_CONNECTED}));
  // The first four probes give "established", nothing, "lost", nothing; the fifth gives
  // "established". The last "lost" comes from Stop(), which adds no state report.
  EXPECT_EQ(listener.Events(),
            (std::vector<std::string>{"established", "lost", "established", "lost"}));
}

TEST_F(ConnectionMonitorTest, AnIncompleteConnectionIsEstablishedAgainAtTheNextProbe)
{
  // Two refusals and then an acceptance: the listener is asked on the first three successful
  // probes and not again after it returned true. The state is still reported as connected just
  // once.
  listener.establishedAnswers = {false, false, true};
  std::atomic<size_t> probes{0};
  testhost::LoopbackServer server(
      [&](const std::string&)
      {
        ++probes;
        return testhost::LoopbackServer::Answer{200, "\"Jellyfin Server\"", {}};
      });
  auto monitor = MakeMonitor(server.BaseUrl());
  monitor->Start();
  // Waiting for the fifth arrival lets a fourth probe finish, so an unwanted fourth call to the
  // listener would show up.
  ASSERT_TRUE(Eventually([&] { return probes >= 5; }));
  monitor->Stop();

  EXPECT_EQ(listener.Events(),
            (std::vector<std::string>{"established", "established", "established", "lost"}));
  EXPECT_EQ(ReportedStates(), (std::vector<PVR_CONNECTION_STATE>{PVR_CONNECTION_STATE_CONNECTING,
                                                                 PVR_CONNECTION_STATE_CONNECTED}));
}

TEST_F(ConnectionMonitorTest, WhileAsleepNothingChangesAndWakingResumesProbing)
{
  std::atomic<int> status{200};
  std::atomic<size_t> probes{0};
  testhost::LoopbackServer server(
      [&](const std::string&)
      {
        ++probes;
        return testhost::LoopbackServer::Answer{status.load(), "", {}};
      });
  auto monitor = MakeMonitor(server.BaseUrl());
  monitor->Start();
  ASSERT_TRUE(Eventually([&] { return probes >= 1; }));
  // The probe counter rises before the result is reported, so the connected report needs its own
  // wait.
  ASSERT_TRUE(Eventually([&] { return ReportedStates().size() == 2; }));

  // Sleep comes before the change to 500. In the other order a probe could report the server
  // unreachable while the monitor is still awake.
  monitor->OnSleep();
  status = 500;
  EXPECT_FALSE(monitor->SetState(PVR_CONNECTION_STATE_SERVER_UNREACHABLE));
  const size_t probesWhenAsleep = probes;
  // This pause is in real time. On the test clock a monitor that kept probing would get through
  // many intervals in it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LE(probes.load(), probesWhenAsleep + 1); // at most the probe already under way
  EXPECT_EQ(ReportedStates().size(), 2u);

  monitor->OnWake();
  // The server still answers 500, so the first probe after waking brings the third report, which
  // was held back during sleep.
  ASSERT_TRUE(Eventually([&] { return ReportedStates().size() == 3; }));
  monitor->Stop();
  EXPECT_EQ(ReportedStates().back(), PVR_CONNECTION_STATE_SERVER_UNREACHABLE);
  EXPECT_TRUE(host.LogContains("OnSleep going to sleep"));
  EXPECT_TRUE(host.LogContains("OnWake Waking up"));
}

TEST_F(ConnectionMonitorTest, WithoutAnAddressItStaysConnectingAndProbesNothing)
{
  auto monitor = MakeMonitor("");
  monitor->Start();
  // More than five intervals of 60 s must pass, which shows that the monitor keeps waiting in its
  // loop although it has nothing to probe.
  ASSERT_TRUE(Eventually([&] { return VirtualMs() > 300000; }));
  monitor->Stop();
  EXPECT_TRUE(host.CurlRequests().empty());
  EXPECT_EQ(ReportedStates(), std::vector<PVR_CONNECTION_STATE>{PVR_CONNECTION_STATE_CONNECTING});
}

TEST(ConnectionMonitorStop, StopDoesNotWaitForTheInterval)
{
  // This test has no fixture, so it resets the host and installs its interface itself. Both
  // settings must be in place before the InstanceSettings object is created below.
  testhost::KodiHost::Get().Reset();
  kodi::addon::CPrivateBase::m_interface = testhost::KodiHost::Get().Interface();
  testhost::KodiHost::Get().SetString("deviceId", "fixed-id");
  testhost::KodiHost::Get().SetString("jellyfinServerAddress", "http://127.0.0.1:1");
  RecordingListener listener;
  // No clock is passed here, unlike in MakeMonitor(), so the waits take real time and the test can
  // measure whether Stop() cuts one short.
  ConnectionMonitor monitor(listener, std::make_shared<InstanceSettings>(),
                            [](const std::string&, PVR_CONNECTION_STATE, const std::string&) {});
  monitor.Start();
  // Leaves time for the first probe to be refused and the monitor to begin its wait, so that
  // Stop() meets it there.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto before = std::chrono::steady_clock::now();
  monitor.Stop();
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_LT(took,
            std::chrono::milliseconds(1500)); // a stop ends the wait at once; generously bounded
}

} // namespace
