// SPDX-License-Identifier: GPL-2.0-or-later
// The transcoding URL of a PlaybackInfo answer, rewritten for Kodi's player: rebased on the
// configured server address, loopback names replaced, the container and segment options set.
#include "FuzzHost.h"
#include "InputReader.h"
#include "jellyfin/JellyfinClient.h"
#include "jellyfin/SharedClient.h"
#include "playback/PlaybackResolver.h"

using namespace nivra::fuzz;

namespace
{
// Server addresses as users configure them.
const char* const BASE_URLS[] = {"http://127.0.0.1:8096", "https://127.0.0.1/jellyfin",
                                 "http://[::1]:8920", "http://localhost:8096/media/"};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static auto settings = ReadSettings();
  static const orvane::jellyfin::SharedClient noClient;
  static const orvane::playback::PlaybackResolver playback(noClient, settings,
                                                           orvane::utilities::Clock::System());
  InputReader input(data, size);
  const std::string baseUrl = BASE_URLS[input.Number(0, std::size(BASE_URLS) - 1)];
  const bool adaptive = input.Flag();
  const bool fullTranscode = input.Flag();
  const bool remux = input.Flag();
  const std::string transcodingUrl = input.Rest();

  std::string url =
      playback.PostProcessTranscodingUrl(baseUrl, transcodingUrl, adaptive, fullTranscode, remux);
  playback.RewriteLocalhost(url);
  orvane::playback::PlaybackResolver::RebaseStreamPath(url, baseUrl);
  return 0;
}
