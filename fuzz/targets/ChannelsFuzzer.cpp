// SPDX-License-Identifier: GPL-2.0-or-later
// The server's channel list, as a channel load reads it.
#include "FuzzHost.h"
#include "channels/Channels.h"
#include "jellyfin/JellyfinClient.h"
#include "livetv/ChannelLoader.h"

using namespace nivra::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static auto settings = ReadSettings();
  AnswerEverything(data, size);

  orvane::livetv::ChannelLoader loader(std::make_shared<orvane::jellyfin::JellyfinClient>(settings),
                                       settings);
  orvane::channels::Channels channels(settings);
  // Input that is no usable channel list may fail to load; that is a valid outcome with nothing
  // left to check.
  if (!LoadServerChannels(loader, settings, &channels))
    return 0;
  // The loader that did the load has to be asked, as it maps each uniqueId back to the server's
  // id. An empty id would leave Kodi a channel it cannot open.
  for (int index = 0; index < channels.GetChannelsAmount(); ++index)
    Require(!loader.GetJellyfinId(channels.GetChannelAt(index)->uniqueId).empty(),
            "every channel handed to Kodi can be played");
  return 0;
}
