// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "FuzzHost.h"
#include "TestClock.h"
#include "jellyfin/JellyfinClient.h"
#include "jellyfin/SharedClient.h"
#include "livetv/ChannelLoader.h"
#include "playback/PlaybackResolver.h"
#include "recordings/RecordingManager.h"

namespace nivra::fuzz
{

// A recording manager signed in to the server whose channels (the seed list) are loaded, as the
// instance builds it at a connection. Kept for the whole run, as Kodi keeps the instance.
inline orvane::recordings::RecordingManager& ConnectedRecordingManager()
{
  static auto manager = []
  {
    AnswerWithSeed("/LiveTv/Channels", "channels.json");
    auto settings = ReadSettings();
    auto client = std::make_shared<orvane::jellyfin::JellyfinClient>(settings);
    auto loader = std::make_shared<orvane::livetv::ChannelLoader>(client, settings);
    Require(LoadServerChannels(*loader, settings), "the seed channels load");
    static orvane::jellyfin::SharedClient sharedClient;
    sharedClient.SetClient(client);
    auto playback = std::make_shared<orvane::playback::PlaybackResolver>(
        sharedClient, settings, orvane::utilities::Clock::System());
    return std::make_unique<orvane::recordings::RecordingManager>(
        client, loader, playback, settings, testhost::TestClock::At(1740787200));
  }();
  return *manager;
}

// Answers every request with the input, loads timers or series timers with `load` and, when that
// succeeds, checks that Kodi gets every timer it is told of.
inline void LoadAndListTimers(const uint8_t* data, size_t size,
                              PVR_ERROR (orvane::recordings::RecordingManager::*load)())
{
  auto& manager = ConnectedRecordingManager();
  AnswerEverything(data, size);
  if ((manager.*load)() != PVR_ERROR_NO_ERROR)
    return;
  testhost::PvrInstance& pvr = EmptiedPvr();
  kodi::addon::PVRTimersResultSet results(pvr.Pvr(), pvr.Handle());
  Require(manager.GetTimers(results) == PVR_ERROR_NO_ERROR, "loaded timers are listed");
  Require(static_cast<int>(pvr.Record().timers.size()) == manager.GetTimersAmount(),
          "Kodi gets as many timers as it was told");
}

} // namespace nivra::fuzz
