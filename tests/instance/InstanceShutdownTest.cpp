// SPDX-License-Identifier: GPL-2.0-or-later
// Disabling the add-on or quitting Kodi destroys the instance on Kodi's thread: that must not
// wait for a server or a playlist location that takes its time.
#include "Orvane.h"
#include "support/EndlessPipe.h"
#include "support/FakeServerFixture.h"
#include "utilities/Transfer.h"

#include <filesystem>

using namespace nivra::test;
using namespace std::chrono_literals;

namespace
{

class InstanceShutdownTest : public FakeServerTest
{
protected:
  void SetUp() override
  {
    FakeServerTest::SetUp();
    Json::Value scenario = Scenario();
    scenario["channels"] = ParseJson(
        R"([{"id": "a2000000000000000000000000000001", "name": "First", "number": "1"}])");
    server->LoadScenario(scenario);
    StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
  }

  // Starts the instance as Kodi does, waits until reached() holds, and answers how long the
  // instance's destruction took.
  std::chrono::steady_clock::duration DestroyOnce(const std::function<bool()>& reached)
  {
    const kodi::addon::IInstanceInfo info(kodi.Struct());
    auto instance = std::make_unique<orvane::Orvane>(info);
    instance->Start();
    for (int i = 0; i < 200 && !reached(); ++i)
      std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(reached()) << "the instance never got there:\n" << LogText();
    const auto started = std::chrono::steady_clock::now();
    instance.reset();
    return std::chrono::steady_clock::now() - started;
  }

  std::string LogText() const
  {
    std::string text;
    for (const auto& line : host.Log())
      text += line.text + "\n";
    return text;
  }

  testhost::PvrInstance kodi;
};

TEST_F(InstanceShutdownTest, ReturnsWithinTwoSecondsWhileTheServerStallsMidAnswer)
{
  Json::Value hang;
  hang["kind"] = "hang";
  hang["sendBytes"] = 200;
  hang["holdMs"] = 3000;
  Fault("GET", "/LiveTv/Channels", hang);

  const auto took = DestroyOnce([this] { return !Received("GET", "/LiveTv/Channels").empty(); });
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(
      host.LogContains("Send - Abandoned at shutdown: " + server->BaseUrl() + "/LiveTv/Channels"));
  // The abandoned exchange ends with its connection; the library could be unloaded then.
  EXPECT_TRUE(orvane::utilities::Transfer::WaitForAbandoned(10s));
}

TEST_F(InstanceShutdownTest, EndsWhatPlaysWithinTwoSecondsWhateverTheServerDoes)
{
  Json::Value slow;
  slow["kind"] = "delay";
  slow["delayMs"] = 5000;
  for (const bool stalls : {false, true})
  {
    server->ClearFaults();
    const kodi::addon::IInstanceInfo info(kodi.Struct());
    auto instance = std::make_unique<orvane::Orvane>(info);
    ASSERT_TRUE(instance->ConnectionEstablished());
    kodi.GetChannels(false);
    ASSERT_EQ(kodi.GetChannelStreamProperties(kodi.Record().channels.at(0)).error,
              PVR_ERROR_NO_ERROR);
    const Json::Value opened = server->Control("GET", "/livestreams");
    ASSERT_EQ(opened.size(), 1u);
    if (stalls)
      Fault("*", "/Sessions/Playing*", slow);

    const auto started = std::chrono::steady_clock::now();
    instance.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << stalls;
    if (stalls)
      continue;
    // Quitting Kodi while it plays: the server hears of the stop, and the tuner is free.
    bool stopNamesTheStream = false;
    for (const Json::Value& report : server->Control("GET", "/sessionreports"))
      stopNamesTheStream |= report["kind"] == "Stopped" &&
                            report["body"]["LiveStreamId"] == opened[0]["liveStreamId"];
    EXPECT_TRUE(stopNamesTheStream);
    EXPECT_EQ(server->Control("GET", "/livestreams").size(), 0u);
  }
  // What a stalling server never heard the next start closes: its pending copy is kept.
  EXPECT_FALSE(std::filesystem::is_empty(host.UserPath() + "pending"));
  EXPECT_TRUE(orvane::utilities::Transfer::WaitForAbandoned(10s));
}

TEST_F(InstanceShutdownTest, ReturnsWithinTwoSecondsWhileThePlaylistDrips)
{
  const std::string local = host.UserPath() + "special/drip.m3u";
  EndlessPipe pipe(local, 50ms);
  host.SetBool("referencePlaylistEnabled", true);
  host.SetInt("referencePlaylistPathType", 1);
  host.SetString("referencePlaylistUrl", "special://drip.m3u");

  const auto took = DestroyOnce([&pipe] { return pipe.ChunksWritten() >= 3; });
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(
      host.LogContains("Parse - Reading the reference playlist stopped: special://drip.m3u"));
}

} // namespace
