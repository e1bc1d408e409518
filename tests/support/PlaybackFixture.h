// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "TestClock.h"
#include "jellyfin/SharedClient.h"
#include "playback/DeviceProfile.h"
#include "playback/PlaybackResolver.h"
#include "support/FakeServerFixture.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace nivra::test
{

inline const std::string PLAYBACK_CHANNEL_ID = "c1a55e0000000000000000000000c0de";
inline const std::string PLAYBACK_RECORDING_ID = "4ec0000000000000000000000000beef";
// The session file's clock: 1767225600 s and 123 ms after the epoch.
inline const auto PLAYBACK_WRITTEN_AT =
    std::chrono::system_clock::time_point(std::chrono::milliseconds(1767225600123));

inline std::string ReadWholeFile(const std::string& path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A signed-in playback resolver against the fake server, which has the channel "Harbour One" and
// the recording "The Crossing"; the session file's clock is fixed. The resolver reads the settings
// when it is first used, so a test sets the host's settings before that.
class PlaybackTest : public FakeServerTest
{
protected:
  void SetUp() override
  {
    FakeServerTest::SetUp();
    StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
    Json::Value scenario = Scenario();
    scenario["channels"] = ParseJson(R"([{"id": ")" + PLAYBACK_CHANNEL_ID +
                                     R"(", "name": "Harbour One", "number": "1"}])");
    scenario["recordings"] = ParseJson(R"([{"id": ")" + PLAYBACK_RECORDING_ID +
                                       R"(", "name": "The Crossing", "path": "/srv/rec.ts"}])");
    server->LoadScenario(scenario);
    server->ClearRequests();
  }

  orvane::playback::PlaybackResolver& Playback()
  {
    if (!playback)
    {
      settings = ReadSettings();
      client.SetClient(std::make_shared<orvane::jellyfin::JellyfinClient>(settings));
      playback = std::make_unique<orvane::playback::PlaybackResolver>(client, settings, clock);
    }
    return *playback;
  }

  // The device profile PlaybackInfo requests carry under the resolver's settings.
  Json::Value DeviceProfile(const orvane::playback::ChannelOverrides& overrides)
  {
    Playback();
    return orvane::playback::BuildDeviceProfile(*settings, overrides);
  }

  // The PlaybackInfo answer for the next request.
  static void AnswerPlaybackInfo(const Json::Value& answer)
  {
    Fault("POST", "/Items/*/PlaybackInfo", BodyFault(answer), 1);
  }

  std::string SessionFile() const { return ReadWholeFile(host.UserPath() + "session.json"); }

  // Waits until the resolver's reports and closes reached the server.
  void ReportsSent()
  {
    if (playback)
    {
      EXPECT_TRUE(
          playback->WaitForReports(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    }
  }

  // What the server received, once the resolver's reports reached it.
  std::vector<Json::Value> Received(const std::string& method = "", const std::string& path = "")
  {
    ReportsSent();
    return FakeServerTest::Received(method, path);
  }

  // The pending copies' file names in order, once the resolver's closes reached the server.
  std::vector<std::string> Pending()
  {
    ReportsSent();
    std::vector<std::string> names;
    if (std::filesystem::is_directory(host.UserPath() + "pending"))
      for (const auto& entry : std::filesystem::directory_iterator(host.UserPath() + "pending"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::shared_ptr<orvane::settings::InstanceSettings> settings;
  std::shared_ptr<testhost::TestClock> clock = testhost::TestClock::At(PLAYBACK_WRITTEN_AT);
  orvane::jellyfin::SharedClient client;
  std::unique_ptr<orvane::playback::PlaybackResolver> playback; // refers to client
};

} // namespace nivra::test
