// SPDX-License-Identifier: GPL-2.0-or-later
// The instance's channel and group callbacks, called the way Kodi calls them: through the dev
// kit's C function table of the PVR instance.
#include "Orvane.h"
#include "data/Uid.h"
#include "support/HostFixture.h"

#include <memory>

using orvane::channels::ChannelGroups;
using orvane::channels::Channels;
using orvane::data::Channel;
using orvane::data::ChannelGroup;
using orvane::settings::InstanceSettings;

namespace
{

// Checks what the instance answers when Kodi asks for channels, groups and group members: before a
// load, after a good one and after a failed one. CreateInstance builds the instance on the struct
// of pvr, and SwapInALoad then hands it collections built in memory, so no server takes part. The
// tests ask through pvr and read back what the instance delivered from its record. A test that
// needs other settings writes them to host before it calls CreateInstance.
class InstanceChannelListsTest : public nivra::test::HostTest
{
protected:
  // Stored before a test body runs, so the setting is there by the time CreateInstance builds the
  // instance.
  InstanceChannelListsTest() { host.SetString("deviceId", "3f1c2a9e-0d4b-4c7e-9a21-5b6c7d8e9f00"); }

  void CreateInstance()
  {
    instance = std::make_unique<orvane::Orvane>(kodi::addon::IInstanceInfo(pvr.Struct()));
  }

  // A load of one group "News" with the channels One (number 1) and Two (number 2).
  void SwapInALoad(bool failed)
  {
    auto settings = std::make_shared<InstanceSettings>();
    Channels channels(settings);
    ChannelGroups groups(channels, settings);
    ChannelGroup news;
    news.groupName = "News";
    // The group goes in before the channels, because AddChannel takes the ids of the groups a
    // channel belongs to.
    std::vector<int> ids{groups.AddChannelGroup(news)};
    for (const char* name : {"One", "Two"})
    {
      Channel channel(settings);
      channel.channelName = name;
      // The amount is read before this channel is added: 0 + 1 gives One the number 1, then 1 + 1
      // gives Two the number 2.
      channel.channelNumber = channels.GetChannelsAmount() + 1;
      channel.SetStreamURL(std::string("http://127.0.0.1:8096/LiveTv/Channels/") + name);
      channel.uniqueId = orvane::data::UidHash(name);
      channels.AddChannel(channel, ids, groups, true);
    }
    // A failed load carries the same two channels as a good one, so the error Kodi gets afterwards
    // comes from these flags and not from empty lists.
    channels.SetChannelsLoadFailed(failed);
    groups.SetChannelGroupsLoadFailed(failed);
    instance->SwapChannelCollections(channels, groups);
  }

  int ChannelsAmount()
  {
    // Starts at -1, so an amount the callback never wrote can't pass for an empty list.
    int amount = -1;
    EXPECT_EQ(pvr.ToAddon().GetChannelsAmount(pvr.Pvr(), &amount), PVR_ERROR_NO_ERROR);
    return amount;
  }

  int GroupsAmount()
  {
    int amount = -1;
    EXPECT_EQ(pvr.ToAddon().GetChannelGroupsAmount(pvr.Pvr(), &amount), PVR_ERROR_NO_ERROR);
    return amount;
  }

  // The group is asked for by name alone; its other fields stay zero.
  PVR_ERROR GetMembers(const char* groupName)
  {
    PVR_CHANNEL_GROUP group{};
    std::snprintf(group.strGroupName, sizeof(group.strGroupName), "%s", groupName);
    return pvr.GetChannelGroupMembers(group);
  }

  // Declared before the instance, which is built on its struct: members are destroyed in reverse
  // order, so the instance goes first.
  testhost::PvrInstance pvr;
  std::unique_ptr<orvane::Orvane> instance;
};

TEST_F(InstanceChannelListsTest, SignedInBeforeTheFirstLoadKodiGetsServerErrors)
{
  // Has to be stored before the first request: this setting is what sets the case apart from
  // NotSignedInTheListsAreEmptyWithoutError.
  host.SetBool("isLoggedIn", true);
  CreateInstance();

  EXPECT_EQ(pvr.GetChannels(false), PVR_ERROR_SERVER_ERROR);
  EXPECT_EQ(pvr.GetChannelGroups(false), PVR_ERROR_SERVER_ERROR);
  EXPECT_EQ(GetMembers("News"), PVR_ERROR_SERVER_ERROR);
  // The amounts differ from the lists here: they answer 0 and still report no error, which
  // ChannelsAmount and GroupsAmount check themselves.
  EXPECT_EQ(ChannelsAmount(), 0);
  EXPECT_EQ(GroupsAmount(), 0);
  // Radio is not offered, so its requests succeed with nothing even now.
  EXPECT_EQ(pvr.GetChannels(true), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(pvr.GetChannelGroups(true), PVR_ERROR_NO_ERROR);
  EXPECT_TRUE(pvr.Record().groups.empty());

  // The same instance recovers with the first good load; it needn't be created again.
  SwapInALoad(false);
  EXPECT_EQ(pvr.GetChannels(false), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(pvr.Record().channels.size(), 2u);
}

TEST_F(InstanceChannelListsTest, NotSignedInTheListsAreEmptyWithoutError)
{
  // isLoggedIn is left unset, and the requests that failed in the test above now succeed with
  // nothing.
  CreateInstance();
  EXPECT_EQ(pvr.GetChannels(false), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(pvr.GetChannelGroups(false), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(GetMembers("News"), PVR_ERROR_NO_ERROR);
  EXPECT_TRUE(pvr.Record().members.empty());
}

TEST_F(InstanceChannelListsTest, AnswersFromTheLoadedCollections)
{
  CreateInstance();
  SwapInALoad(false);
  EXPECT_EQ(ChannelsAmount(), 2);
  EXPECT_EQ(GroupsAmount(), 1);

  ASSERT_EQ(pvr.GetChannels(false), PVR_ERROR_NO_ERROR);
  // A copy, because later requests change the record, while the members are compared with these
  // channels further down.
  const auto channels = pvr.Record().channels;
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_STREQ(channels[0].strChannelName, "One");
  EXPECT_EQ(channels[0].iChannelNumber, 1u);
  EXPECT_STREQ(channels[1].strChannelName, "Two");
  EXPECT_EQ(channels[1].iChannelNumber, 2u);
  // Kodi's "backend order" is the server's.
  EXPECT_EQ(channels[0].iOrder, 1);
  EXPECT_EQ(channels[1].iOrder, 2);
  EXPECT_EQ(channels[0].iClientProviderUid, PVR_PROVIDER_INVALID_UID);
  EXPECT_FALSE(channels[0].bIsRadio);
  EXPECT_FALSE(channels[0].bIsHidden);
  EXPECT_TRUE(host.LogContains("GetChannels - channels available '2', radio = 0"));

  ASSERT_EQ(pvr.GetChannelGroups(false), PVR_ERROR_NO_ERROR);
  const auto groups = pvr.Record().groups;
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_STREQ(groups[0].strGroupName, "News");
  EXPECT_EQ(groups[0].iPosition, 0u);

  ASSERT_EQ(GetMembers("News"), PVR_ERROR_NO_ERROR);
  const auto members = pvr.Record().members;
  ASSERT_EQ(members.size(), 2u);
  // Members refer to channels by unique id, so the ids in both lists have to agree for Kodi to
  // match them.
  EXPECT_EQ(members[0].iChannelUniqueId, channels[0].iUniqueId);
  EXPECT_EQ(members[1].iChannelUniqueId, channels[1].iUniqueId);
  EXPECT_EQ(members[0].iOrder, 1);
  EXPECT_EQ(members[1].iOrder, 2);
  // An unknown group is an empty answer, not an error. The two members of "News" must be gone from
  // the record too.
  EXPECT_EQ(GetMembers("Unknown"), PVR_ERROR_NO_ERROR);
  EXPECT_TRUE(pvr.Record().members.empty());

  EXPECT_EQ(pvr.GetChannels(true), PVR_ERROR_NO_ERROR);
  EXPECT_TRUE(pvr.Record().channels.empty());
}

// Before any good load Kodi hears the failure; after one, a failed reload keeps the good lists.
TEST_F(InstanceChannelListsTest, AFailedLoadGivesServerErrorsOnlyUntilALoadSucceeded)
{
  CreateInstance();
  SwapInALoad(true);
  EXPECT_EQ(pvr.GetChannels(false), PVR_ERROR_SERVER_ERROR);
  EXPECT_EQ(pvr.GetChannelGroups(false), PVR_ERROR_SERVER_ERROR);
  SwapInALoad(false);
  // The failed load comes after a good one this time, so the lists of the good load have to stay.
  SwapInALoad(true);
  EXPECT_EQ(pvr.GetChannels(false), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(pvr.Record().channels.size(), 2u);
  EXPECT_EQ(pvr.GetChannelGroups(false), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(ChannelsAmount(), 2);
}

TEST_F(InstanceChannelListsTest, ChannelCopiesComeFromTheLastLoad)
{
  CreateInstance();
  SwapInALoad(false);
  ASSERT_EQ(pvr.GetChannels(false), PVR_ERROR_NO_ERROR);
  const unsigned int uid = pvr.Record().channels[1].iUniqueId;

  // Settings of the caller's own, separate from those SwapInALoad made, so the check below can
  // tell which of the two the copy holds.
  auto settings = std::make_shared<InstanceSettings>();
  Channel copy(settings);
  ASSERT_TRUE(instance->GetChannel(static_cast<int>(uid), copy));
  EXPECT_EQ(copy.channelName, "Two");
  // The lookup fills in the channel's data but leaves the caller's settings object in place.
  EXPECT_EQ(copy.settings, settings);

  kodi::addon::PVRChannel kodiChannel;
  kodiChannel.SetUniqueId(uid);
  Channel byKodiChannel(settings);
  ASSERT_TRUE(instance->GetChannel(kodiChannel, byKodiChannel));
  EXPECT_EQ(byKodiChannel.GetStreamURL(), "http://127.0.0.1:8096/LiveTv/Channels/Two");

  Channel untouched(settings);
  untouched.channelName = "untouched";
  // No loaded channel has this id. The lookup answers false and must not write to the channel it
  // was given.
  EXPECT_FALSE(instance->GetChannel(static_cast<int>(uid + 1), untouched));
  EXPECT_EQ(untouched.channelName, "untouched");
}

} // namespace
