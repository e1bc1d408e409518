// SPDX-License-Identifier: GPL-2.0-or-later
#include "channels/ChannelGroups.h"
#include "channels/Channels.h"
#include "data/Uid.h"
#include "settings/InstanceSettings.h"
#include "support/HostFixture.h"

#include <memory>

using orvane::channels::ChannelGroups;
using orvane::channels::Channels;
using orvane::data::Channel;
using orvane::data::ChannelGroup;
using orvane::settings::InstanceSettings;

namespace
{

// Exercises the channel and group collections as a connected pair: the groups are built on the
// channels they refer to, and adding a channel records its index in the known groups it names.
// Groups therefore have to be added before the channels that join them. The helpers build a
// record, insert it and hand back the collection's answer, which the tests compare with ids,
// positions and member indexes. A derived fixture adds Kodi's side, to check what is transferred
// and what a failed load answers.
class ChannelCollectionsTest : public nivra::test::HostTest
{
protected:
  int AddGroup(const std::string& name, bool radio = false)
  {
    ChannelGroup group;
    group.groupName = name;
    group.isRadio = radio;
    return groups.AddChannelGroup(group);
  }

  // The uid is the hash of the name, so a test can work it out again to look the channel up.
  bool AddChannel(const std::string& name, std::vector<int> groupIds, bool requireGroup = true)
  {
    Channel channel(settings);
    channel.channelName = name;
    channel.uniqueId = orvane::data::UidHash(name);
    return channels.AddChannel(channel, groupIds, groups, requireGroup);
  }

  // Probes ids instead of walking a list, so a removed group shows as a gap. "Kids#3@2" is name,
  // id and position; a group with an id above 10 would be missed.
  std::vector<std::string> GroupNames()
  {
    std::vector<std::string> names;
    for (int id = 1; id <= 10; ++id)
    {
      if (const ChannelGroup* group = groups.GetChannelGroup(id))
        names.push_back(group->groupName + "#" + std::to_string(group->uniqueId) + "@" +
                        std::to_string(group->position));
    }
    return names;
  }

  std::shared_ptr<InstanceSettings> settings = std::make_shared<InstanceSettings>();
  // Members are built in this order: both collections need the settings, and the groups need the
  // channels, which also outlive them.
  Channels channels{settings};
  ChannelGroups groups{channels, settings};
};

TEST_F(ChannelCollectionsTest, GroupIdsAndPositionsFollowInsertionAndSurviveRemovingEmptyGroups)
{
  EXPECT_EQ(AddGroup("News"), 1);
  EXPECT_EQ(AddGroup("Sport"), 2);
  EXPECT_EQ(AddGroup("Kids"), 3);
  host.ClearLog();
  EXPECT_EQ(AddGroup("Sport"), 2); // an existing name is not stored again
  EXPECT_TRUE(host.LogContains("AddChannelGroup - Did not add group: Sport, as it already exists "
                               "with uniqueId: 2"));
  EXPECT_EQ(AddGroup("sport"), 4); // names are case-sensitive
  EXPECT_EQ(groups.GetChannelGroupsAmount(), 4);

  // One gets channel index 0 and Two index 1. No channel joins id 2, so Sport is the only group
  // removed below.
  ASSERT_TRUE(AddChannel("One", {1}));
  ASSERT_TRUE(AddChannel("Two", {3, 4}));
  groups.RemoveEmptyGroups();

  // The remaining groups are not renumbered: position 1 stays vacant, and id 3 still finds Kids.
  EXPECT_EQ(GroupNames(), (std::vector<std::string>{"News#1@0", "Kids#3@2", "sport#4@3"}));
  EXPECT_EQ(groups.FindChannelGroup("Sport"), nullptr);
  ASSERT_NE(groups.FindChannelGroup("Kids"), nullptr);
  // Members are indexes into the channel collection, not uids: the 1 is Two.
  EXPECT_EQ(groups.FindChannelGroup("Kids")->memberChannelIndexes, (std::vector<int>{1}));
}

TEST_F(ChannelCollectionsTest, AddingChannelsJoinsExistingGroupsAndMayRequireOne)
{
  const int news = AddGroup("News");
  const int radio = AddGroup("Radio", true);
  struct Case
  {
    std::string name;
    std::vector<int> groupIds;
    bool requireGroup;
    bool added;
  };
  const Case cases[] = {
      {"Joins news", {news}, true, true},
      {"Unknown group only", {99}, true, false},
      {"No group at all", {}, true, false},
      {"Unknown group, not required", {99}, false, true},
      {"Skips the unknown id", {99, radio}, true, true},
      {"Twice in news", {news, news}, true, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AddChannel(c.name, c.groupIds, c.requireGroup), c.added) << c.name;

  // Refused channels take no index, so the four stored ones are 0 "Joins news", 1 "Unknown group,
  // not required", 2 "Skips the unknown id" and 3 "Twice in news". An id given twice yields two
  // member entries.
  EXPECT_EQ(channels.GetChannelsAmount(), 4);
  EXPECT_EQ(groups.GetChannelGroup(news)->memberChannelIndexes, (std::vector<int>{0, 3, 3}));
  EXPECT_EQ(groups.GetChannelGroup(radio)->memberChannelIndexes, (std::vector<int>{2}));

  Channel copy(settings);
  const int uid = orvane::data::UidHash("Skips the unknown id");
  ASSERT_TRUE(channels.GetChannel(uid, copy));
  EXPECT_TRUE(copy.isRadio); // taken from the group
  EXPECT_EQ(copy.uniqueId, uid);
}

TEST_F(ChannelCollectionsTest, LookupByUnknownUidLeavesTheOutputUntouched)
{
  AddChannel("One", {}, false);
  Channel out(settings);
  // A marker that either lookup would overwrite if it wrote to its output before finding the
  // channel.
  out.channelName = "untouched";
  EXPECT_FALSE(channels.GetChannel(12345, out));
  kodi::addon::PVRChannel kodiChannel;
  kodiChannel.SetUniqueId(12345);
  EXPECT_FALSE(channels.GetChannel(kodiChannel, out));
  EXPECT_EQ(out.channelName, "untouched");
}

TEST_F(ChannelCollectionsTest, InitAndClearEmptyTheCollectionsAndTheirFailure)
{
  AddGroup("News");
  AddChannel("One", {1});
  channels.SetChannelsLoadFailed(true);
  groups.SetChannelGroupsLoadFailed(true);

  EXPECT_TRUE(channels.Init());
  EXPECT_TRUE(groups.Init());
  EXPECT_EQ(channels.GetChannelsAmount(), 0);
  EXPECT_EQ(groups.GetChannelGroupsAmount(), 0);
  EXPECT_FALSE(channels.GetChannelsLoadFailed());
  EXPECT_FALSE(groups.GetChannelGroupsLoadFailed());
  // Numbering starts over as well: the first group after Init has id 1 and position 0 again.
  EXPECT_EQ(AddGroup("Sport"), 1);
  EXPECT_EQ(groups.GetChannelGroup(1)->position, 0);
}

// Kodi's side of the answers: what the collections transfer through the dev kit's result sets.
class ChannelCollectionAnswersTest : public ChannelCollectionsTest
{
protected:
  testhost::PvrInstance pvr;
};

TEST_F(ChannelCollectionAnswersTest, MembersSkipIndexesThatNameNoChannel)
{
  AddGroup("News");
  AddChannel("One", {1});
  AddChannel("Two", {1});
  ChannelGroup* news = groups.FindChannelGroup("News");
  // Replaces the indexes 0 and 1 that AddChannel recorded. With two channels, 5 and -1 name none;
  // the valid ones are reversed to show that the list's order is kept.
  news->memberChannelIndexes = {5, 1, -1, 0};

  kodi::addon::PVRChannelGroup kodiGroup;
  kodiGroup.SetGroupName("News");
  kodi::addon::PVRChannelGroupMembersResultSet results(pvr.Pvr(), pvr.Handle());
  pvr.ClearRecord();
  ASSERT_EQ(groups.GetChannelGroupMembers(kodiGroup, results), PVR_ERROR_NO_ERROR);

  const auto members = pvr.Record().members;
  ASSERT_EQ(members.size(), 2u);
  Channel two(settings), one(settings);
  // A failed lookup would leave the channel without the expected name, so the name checks below
  // cover the result ignored here.
  channels.GetChannel(static_cast<int>(members[0].iChannelUniqueId), two);
  channels.GetChannel(static_cast<int>(members[1].iChannelUniqueId), one);
  EXPECT_EQ(two.channelName, "Two");
  EXPECT_EQ(one.channelName, "One");
  EXPECT_STREQ(members[0].strGroupName, "News");
  EXPECT_EQ(members[0].iChannelNumber, 0u);
  EXPECT_EQ(members[0].iSubChannelNumber, 0u);
}

TEST_F(ChannelCollectionAnswersTest, FailedLoadsAnswerServerErrorsButStillCount)
{
  AddGroup("News");
  AddChannel("One", {1});
  // The failure is set on filled collections, so the empty record below comes from the flags and
  // not from a lack of data.
  channels.SetChannelsLoadFailed(true);
  groups.SetChannelGroupsLoadFailed(true);
  pvr.ClearRecord();

  kodi::addon::PVRChannelsResultSet channelResults(pvr.Pvr(), pvr.Handle());
  EXPECT_EQ(channels.GetChannels(channelResults, false), PVR_ERROR_SERVER_ERROR);
  kodi::addon::PVRChannelGroupsResultSet groupResults(pvr.Pvr(), pvr.Handle());
  EXPECT_EQ(groups.GetChannelGroups(groupResults, false), PVR_ERROR_SERVER_ERROR);
  kodi::addon::PVRChannelGroup kodiGroup;
  kodiGroup.SetGroupName("News");
  kodi::addon::PVRChannelGroupMembersResultSet memberResults(pvr.Pvr(), pvr.Handle());
  EXPECT_EQ(groups.GetChannelGroupMembers(kodiGroup, memberResults), PVR_ERROR_SERVER_ERROR);

  const testhost::PvrRecord record = pvr.Record();
  EXPECT_TRUE(record.channels.empty());
  EXPECT_TRUE(record.groups.empty());
  EXPECT_TRUE(record.members.empty());
  EXPECT_EQ(channels.GetChannelsAmount(), 1);
  EXPECT_EQ(groups.GetChannelGroupsAmount(), 1);
}

} // namespace
