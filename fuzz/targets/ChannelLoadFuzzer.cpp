// SPDX-License-Identifier: GPL-2.0-or-later
// A channel load with a reference playlist: the input is the playlist, read while the server's
// channels (a good list) are decorated from it and put in its groups, as a connection loads them.
#include "FuzzHost.h"
#include "channels/ChannelGroups.h"
#include "channels/Channels.h"
#include "jellyfin/JellyfinClient.h"
#include "livetv/ChannelLoader.h"
#include "settings/InstanceSettings.h"

using namespace nivra::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static auto settings = []
  {
    // These values must be in the host before ReadSettings() runs. The seed answers the channel
    // path, so the fuzz input is left to answer the playlist download.
    Host().SetBool("referencePlaylistEnabled", true);
    Host().SetBool("catchupEnabled", true);
    Host().SetInt("referencePlaylistPathType", 1);
    Host().SetString("referencePlaylistUrl", SERVER + "/playlist.m3u");
    AnswerWithSeed("/LiveTv/Channels", "channels.json");
    return ReadSettings();
  }();
  AnswerEverything(data, size);

  orvane::channels::Channels channels(settings);
  orvane::channels::ChannelGroups groups(channels, settings);
  channels.Init();
  groups.Init();
  orvane::livetv::ChannelLoader loader(std::make_shared<orvane::jellyfin::JellyfinClient>(settings),
                                       settings);
  loader.SetServerId(SERVER_ID);
  Require(loader.LoadChannels(channels, groups), "a good channel list loads whatever the playlist");

  Require(channels.GetChannelsAmount() > 0, "the server's channels are loaded");
  int members = 0;
  // Ids may have gaps, so the loop counts groups found, not ids tried: with ids 1 and 3 it skips 2
  // and stops after 3.
  for (int id = 1, found = 0; found < groups.GetChannelGroupsAmount(); ++id)
  {
    const orvane::data::ChannelGroup* group = groups.GetChannelGroup(id);
    if (!group)
      continue;
    ++found;
    Require(!group->groupName.empty(), "a group has a name");
    // If two groups shared a name, the lookup could return only one of them and the other would
    // fail here.
    Require(groups.FindChannelGroup(group->groupName) == group, "a group's name is its own");
    // Starting at -1 admits index 0. Indexes must then rise strictly, which rules out duplicates:
    // 0, 2, 2 fails at the second 2.
    int previous = -1;
    for (const int index : group->memberChannelIndexes)
    {
      Require(index > previous && channels.GetChannelAt(index), "members are channels, once each");
      previous = index;
      ++members;
    }
  }
  // The factor is 1 default group plus 100 from the playlist, so 3 channels allow at most 303
  // memberships.
  Require(members <= channels.GetChannelsAmount() * 101,
          "a channel is in the default group and at most a hundred of the playlist's");
  return 0;
}
