// SPDX-License-Identifier: GPL-2.0-or-later
// The server's PlaybackInfo answer, as playback of a channel or a recording resolves it to the
// stream Kodi opens.
#include "FuzzHost.h"
#include "jellyfin/JellyfinClient.h"
#include "jellyfin/SharedClient.h"
#include "playback/PlaybackResolver.h"

#include <chrono>

using namespace nivra::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static auto settings = ReadSettings();
  static orvane::jellyfin::SharedClient client;
  client.SetClient(std::make_shared<orvane::jellyfin::JellyfinClient>(settings));
  static orvane::playback::PlaybackResolver playback(client, settings,
                                                     orvane::utilities::Clock::System());
  AnswerEverything(data, size);

  const orvane::playback::ChannelOverrides overrides;
  const std::string itemId = "1e6c5b4a3f2d41e09c8b7a6f5e4d3c2b";
  playback.GetItemStreamUrl(itemId, overrides);
  playback.CloseLiveStream();
  playback.GetRecordingStreamUrl(itemId, true, overrides);
  playback.GetRecordingStreamUrl(itemId, false, overrides);
  // The reports and closes go on the resolver's worker: answered from this input, and done before
  // the process may end.
  playback.WaitForReports(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  return 0;
}
