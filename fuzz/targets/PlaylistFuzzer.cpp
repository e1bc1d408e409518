// SPDX-License-Identifier: GPL-2.0-or-later
// The reference playlist: the input is the playlist the add-on downloads, read while the
// server's channels are decorated from it (names, numbers, groups and catch-up templates).
#include "FuzzHost.h"
#include "channels/M3UParser.h"
#include "channels/M3UText.h"
#include "jellyfin/JellyfinClient.h"
#include "livetv/ChannelLoader.h"
#include "settings/InstanceSettings.h"

#include <string_view>

using namespace nivra::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static auto settings = []
  {
    Host().SetInt("referencePlaylistPathType", 1);
    Host().SetString("referencePlaylistUrl", SERVER + "/playlist.m3u");
    AnswerWithSeed("/LiveTv/Channels", "channels.json");
    return ReadSettings();
  }();
  AnswerEverything(data, size);

  orvane::channels::M3UParser parser(settings);
  if (parser.Parse())
  {
    for (const std::string_view group : parser.GetGroups())
      Require(!group.empty(), "a playlist group has a name");
    // Every entry asked for, as when each is one of the server's channels: an entry's name is
    // what follows the last comma of its line.
    orvane::channels::ForEachLine({reinterpret_cast<const char*>(data), size},
                                  [&parser](std::string_view line)
                                  {
                                    const size_t comma = line.rfind(',');
                                    if (comma != std::string_view::npos)
                                      parser.GetChannelInfo(
                                          orvane::channels::Trim(line.substr(comma + 1)));
                                  });
  }

  orvane::livetv::ChannelLoader loader(std::make_shared<orvane::jellyfin::JellyfinClient>(settings),
                                       settings);
  LoadServerChannels(loader, settings);
  return 0;
}
