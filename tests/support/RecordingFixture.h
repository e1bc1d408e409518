// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "TestClock.h"
#include "channels/ChannelGroups.h"
#include "channels/Channels.h"
#include "data/Uid.h"
#include "jellyfin/ServerTime.h"
#include "jellyfin/SharedClient.h"
#include "livetv/ChannelLoader.h"
#include "playback/PlaybackResolver.h"
#include "recordings/RecordingManager.h"
#include "support/FakeServerFixture.h"

#include <algorithm>
#include <sstream>

namespace nivra::test
{

// 2030-03-04T18:00:00Z, a Monday: what time it is for every recording test. The fake server's
// DVR is stopped, so nothing on it depends on the real clock either.
constexpr time_t TEST_NOW = 1898877600;

inline const std::string CHANNEL_ONE = "c1000000000000000000000000000001";
inline const std::string CHANNEL_TWO = "c1000000000000000000000000000002";
// On channel One from 17:30 to 18:30: on air at TEST_NOW.
inline const std::string NEWS = "a1000000000000000000000000000001";
// An episode on channel Two from 19:00 to 20:00.
inline const std::string HARBOUR = "a1000000000000000000000000000002";
// On channel One from 21:00 to 23:00.
inline const std::string FILM = "a1000000000000000000000000000003";

inline unsigned int Uid(const std::string& id)
{
  return orvane::jellyfin::GenerateUid(id);
}

// A recording manager working against the fake server, with its client and a channel loader
// that loaded the server's channels, as the instance builds them at a connection.
class RecordingTest : public FakeServerTest
{
protected:
  void SetUp() override
  {
    FakeServerTest::SetUp();
    StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
  }

  // The test users, two channels, three programmes and the given sections (a JSON object of
  // scenario sections such as "timers" or "recordings").
  static Json::Value ServerScenario(const std::string& sections)
  {
    Json::Value scenario = Scenario();
    scenario["server"]["simulateDvr"] = false;
    scenario["server"]["prePaddingSeconds"] = 60;
    scenario["server"]["postPaddingSeconds"] = 300;
    scenario["channels"] = ParseJson(R"([
      {"id": ")" + CHANNEL_ONE + R"(", "name": "One", "number": "1"},
      {"id": ")" + CHANNEL_TWO + R"(", "name": "Two", "number": "2"}])");
    scenario["programmes"] = ParseJson(R"([
      {"id": ")" + NEWS + R"(", "channel": "1", "title": "Evening News",
       "start": "2030-03-04T17:30:00Z", "end": "2030-03-04T18:30:00Z"},
      {"id": ")" + HARBOUR + R"(", "channel": "2", "title": "Harbour Lights",
       "episodeTitle": "The Storm", "season": 2, "episode": 3, "flags": ["Series"],
       "seriesId": "5e000000000000000000000000000001",
       "start": "2030-03-04T19:00:00Z", "end": "2030-03-04T20:00:00Z"},
      {"id": ")" + FILM + R"(", "channel": "1", "title": "The Long Crossing",
       "start": "2030-03-04T21:00:00Z", "end": "2030-03-04T23:00:00Z"}])");
    const Json::Value extra = ParseJson(sections);
    for (const std::string& name : extra.getMemberNames())
      scenario[name] = extra[name];
    return scenario;
  }

  // Loads the server and builds client, loader (channels loaded), playback resolver and manager.
  void Start(const std::string& sections = "{}")
  {
    server->LoadScenario(ServerScenario(sections));
    settings = ReadSettings();
    client = std::make_shared<orvane::jellyfin::JellyfinClient>(settings);
    loader = std::make_shared<orvane::livetv::ChannelLoader>(client, settings);
    orvane::channels::Channels channels(settings);
    orvane::channels::ChannelGroups groups(channels, settings);
    channels.Init();
    groups.Init();
    ASSERT_TRUE(loader->LoadChannels(channels, groups));
    sharedClient.SetClient(client);
    playback = std::make_shared<orvane::playback::PlaybackResolver>(
        sharedClient, settings, orvane::utilities::Clock::System());
    manager = std::make_shared<orvane::recordings::RecordingManager>(client, loader, playback,
                                                                     settings, clock);
    server->ClearRequests();
  }

  // Kodi's uid of a server channel.
  static int ChannelUid(const std::string& id)
  {
    return orvane::data::GenerateChannelUid(SERVER_ID, id);
  }

  // Kodi's timer for a guide entry (a programme of the server on the channel with this uid).
  static kodi::addon::PVRTimer TimerForGuideEntry(const std::string& programId, int channelUid,
                                                  time_t start, time_t end)
  {
    kodi::addon::PVRTimer timer;
    timer.SetTimerType(1);
    timer.SetEPGUid(Uid(programId));
    timer.SetClientChannelUid(channelUid);
    timer.SetStartTime(start);
    timer.SetEndTime(end);
    return timer;
  }

  std::vector<PVR_RECORDING> Recordings()
  {
    pvr.ClearRecord();
    kodi::addon::PVRRecordingsResultSet results(pvr.Pvr(), pvr.Handle());
    EXPECT_EQ(manager->GetRecordings(results), PVR_ERROR_NO_ERROR);
    return pvr.Record().recordings;
  }

  PVR_RECORDING Recording(const std::string& id)
  {
    for (const PVR_RECORDING& recording : Recordings())
      if (recording.strRecordingId == id)
        return recording;
    ADD_FAILURE() << "no recording " << id;
    return PVR_RECORDING{};
  }

  std::vector<PVR_TIMER> Timers()
  {
    pvr.ClearRecord();
    kodi::addon::PVRTimersResultSet results(pvr.Pvr(), pvr.Handle());
    EXPECT_EQ(manager->GetTimers(results), PVR_ERROR_NO_ERROR);
    return pvr.Record().timers;
  }

  // The dev kit's record of what Kodi received.
  static kodi::addon::PVRTimer ToTimer(const PVR_TIMER& received)
  {
    kodi::addon::PVRTimer timer;
    *static_cast<PVR_TIMER*>(timer) = received;
    return timer;
  }

  // Kodi's record of a timer the manager knows, by title.
  kodi::addon::PVRTimer Timer(const std::string& title)
  {
    for (const PVR_TIMER& timer : Timers())
      if (timer.strTitle == title)
        return ToTimer(timer);
    ADD_FAILURE() << "no timer " << title;
    return kodi::addon::PVRTimer();
  }

  // The records the server holds now, through its control port.
  static Json::Value OnServer(const std::string& collection)
  {
    return server->Control("GET", "/" + collection);
  }

  testhost::PvrInstance pvr;
  std::shared_ptr<testhost::TestClock> clock = testhost::TestClock::At(TEST_NOW);
  std::shared_ptr<orvane::settings::InstanceSettings> settings;
  std::shared_ptr<orvane::jellyfin::JellyfinClient> client;
  std::shared_ptr<orvane::livetv::ChannelLoader> loader;
  orvane::jellyfin::SharedClient sharedClient;
  std::shared_ptr<orvane::playback::PlaybackResolver> playback; // refers to sharedClient
  std::shared_ptr<orvane::recordings::RecordingManager> manager;
};

} // namespace nivra::test
