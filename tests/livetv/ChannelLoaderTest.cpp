// SPDX-License-Identifier: GPL-2.0-or-later
#include "livetv/ChannelLoader.h"
#include "channels/ChannelGroups.h"
#include "channels/Channels.h"
#include "data/Uid.h"
#include "support/FakeServerFixture.h"

#include <filesystem>
#include <fstream>

using orvane::channels::ChannelGroups;
using orvane::channels::Channels;
using orvane::jellyfin::JellyfinClient;
using orvane::livetv::ChannelLoader;
using namespace nivra::test;

namespace
{

// One load into fresh collections, as the instance does it.
struct Load
{
  // The parameter is moved into settings, which is declared first, so channels and groups must use
  // the member and not the emptied parameter. groups is built from channels, so the order of the
  // declarations below has to stay as it is.
  explicit Load(std::shared_ptr<orvane::settings::InstanceSettings> s)
      : settings(std::move(s)), channels(settings), groups(channels, settings)
  {
    channels.Init();
    groups.Init();
  }
  std::shared_ptr<orvane::settings::InstanceSettings> settings;
  Channels channels;
  ChannelGroups groups;
  bool ok = false;
};

// Runs ChannelLoader against the fake server. A test puts a channel list on the server, MakeLoader
// builds a loader from the current settings, and LoadWith performs one load. A second MakeLoader
// within a test plays the part of a restart: the new loader starts without the old one's maps and
// has just what was stored.
class ChannelLoaderTest : public FakeServerTest
{
protected:
  void SetUp() override
  {
    // The base class goes first, since the credentials are stored on top of what it sets up.
    FakeServerTest::SetUp();
    StoreCredentials(ADMIN_TOKEN, ADMIN_ID);
  }

  // Channels in name order, as the server sorts them; "number" omitted where null.
  void LoadChannelsOnServer(const std::string& channelsJson)
  {
    // Starts from the standard scenario and replaces the channel list, so the rest of the server's
    // answers stay the same.
    Json::Value scenario = Scenario();
    scenario["channels"] = ParseJson(channelsJson);
    server->LoadScenario(scenario);
    // Forgets earlier requests, so the counts a test takes with Received start from here.
    server->ClearRequests();
  }

  // Needs a MakeLoader call first, because the collections are built from the settings it stored.
  // The result comes back for a failed load too, with ok false, so that a test can inspect the
  // failure flags. Holding it by pointer keeps channels at the address from which groups was
  // built.
  std::unique_ptr<Load> LoadWith(ChannelLoader& loader)
  {
    auto load = std::make_unique<Load>(settings);
    load->ok = loader.LoadChannels(load->channels, load->groups);
    return load;
  }

  // Reads the host's settings at this moment, so changes to them, including WritePlaylist, must
  // come before the call. It also replaces the fixture's settings, which later LoadWith calls use
  // even when they are given an older loader.
  ChannelLoader MakeLoader()
  {
    settings = ReadSettings();
    return ChannelLoader(std::make_shared<JellyfinClient>(settings), settings);
  }

  // A channel of the load by name.
  static orvane::data::Channel Find(const Load& load, const std::string& name)
  {
    for (int i = 0;; ++i)
    {
      // A null pointer marks the end of the list.
      const orvane::data::Channel* channel = load.channels.GetChannelAt(i);
      if (!channel)
        break;
      if (channel->channelName == name)
        return *channel;
    }
    ADD_FAILURE() << "no channel " << name;
    // ADD_FAILURE records the failure but does not stop the test, so the caller still needs a
    // channel. An ASSERT cannot be used in a function that returns a value.
    return orvane::data::Channel(nullptr);
  }

  // Writes the file and switches the reference playlist on in the host's settings. Call it before
  // MakeLoader, which reads them.
  std::string WritePlaylist(const std::string& text)
  {
    const std::string path = host.UserPath() + "reference.m3u";
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // loader opens the file.
    std::ofstream(path) << text;
    host.SetBool("referencePlaylistEnabled", true);
    host.SetInt("referencePlaylistPathType", 0);
    host.SetString("referencePlaylistPath", path);
    return path;
  }

  std::shared_ptr<orvane::settings::InstanceSettings> settings;
};

TEST_F(ChannelLoaderTest, NumbersNamesImagesAndUidsFromOneRequest)
{
  LoadChannelsOnServer(R"([
    {"id": "a1000000000000000000000000000001", "name": "Alpha", "number": "7.1", "image": "tagA"},
    {"id": "a1000000000000000000000000000002", "name": "Bravo", "number": "12"},
    {"id": "a1000000000000000000000000000003", "name": "Charlie"},
    {"id": "a1000000000000000000000000000004", "name": "Delta", "number": "News"},
    {"id": "a1000000000000000000000000000005", "name": "Echo"}
  ])");
  ChannelLoader loader = MakeLoader();
  const auto load = LoadWith(loader);
  ASSERT_TRUE(load->ok);

  const auto requests = Received("GET", "/LiveTv/Channels");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["query"]["UserId"][0].asString(), ADMIN_ID);
  EXPECT_EQ(requests[0]["query"]["Limit"][0].asString(), "10000");
  EXPECT_EQ(requests[0]["query"]["SortBy"][0].asString(), "SortName");
  EXPECT_EQ(requests[0]["query"]["EnableImages"][0].asString(), "true");

  struct Expected
  {
    std::string name;
    int number;
    int subNumber;
    std::string icon;
  };
  // "7.1" is split at the dot into number 7 and sub-number 1, and "12" leaves the sub-number at 0.
  // Charlie and Echo have no number and come first in the server's answer, which gives them 1 and
  // 2. Delta has a number text, so it does not get its place in the list but 0.
  const Expected expected[] = {
      {"Alpha", 7, 1,
       server->BaseUrl() + "/Items/a1000000000000000000000000000001/Images/Primary?tag=tagA"},
      {"Bravo", 12, 0, ""},
      // Without a number: the place in the server's list, which sorts them first.
      {"Charlie", 1, 0, ""},
      {"Echo", 2, 0, ""},
      {"Delta", 0, 0, ""}, // text without digits
  };
  for (const Expected& e : expected)
  {
    const auto channel = Find(*load, e.name);
    EXPECT_EQ(channel.channelNumber, e.number) << e.name;
    EXPECT_EQ(channel.subChannelNumber, e.subNumber) << e.name;
    EXPECT_EQ(channel.iconPath, e.icon) << e.name;
    // The two maps must be inverses of one another: uid to server id here, and server id to uid on
    // the next line.
    EXPECT_EQ(loader.GetJellyfinId(channel.uniqueId), channel.jellyfinChannelId);
    EXPECT_EQ(loader.GetChannelUid(channel.jellyfinChannelId), channel.uniqueId);
    // 0 is the answer for an unknown channel, as checked below, so it cannot serve as a uid.
    EXPECT_GT(channel.uniqueId, 0);
  }
  EXPECT_EQ(loader.GetJellyfinId(12345), "");
  EXPECT_EQ(loader.GetChannelUid("unknown"), 0);

  // The same channel keeps its uid on the next load; a same-named channel with another id differs.
  const auto again = LoadWith(loader);
  EXPECT_EQ(Find(*again, "Alpha").uniqueId, Find(*load, "Alpha").uniqueId);
  EXPECT_TRUE(
      host.LogContains("Loaded 5 channels from Jellyfin (0 matched in reference playlist)"));
}

TEST_F(ChannelLoaderTest, FailuresMarkBothCollectionsAndEmptyListsKeepTheMaps)
{
  LoadChannelsOnServer(R"([{"id": "b1000000000000000000000000000001", "name": "Only"}])");
  ChannelLoader loader = MakeLoader();
  const auto first = LoadWith(loader);
  ASSERT_TRUE(first->ok);
  // Kept to show after the failing loads that the loader still knows this channel.
  const int uid = Find(*first, "Only").uniqueId;

  struct Case
  {
    const char* name;
    Json::Value fault;
    bool ok;
    const char* log;
  };
  // A missing "Items" is a failure, while an empty "Items" is a successful load of no channels. In
  // the third case the id is an object, which JsonCpp refuses to convert to a string by throwing.
  // The loader has to catch that and report a failed load.
  const Case cases[] = {
      {"server error", StatusFault(500), false, "Failed to load channels from Jellyfin"},
      {"no Items", BodyFault(ParseJson(R"({"TotalRecordCount": 0})")), false,
       "Failed to load channels from Jellyfin"},
      {"wrong types", BodyFault(ParseJson(R"({"Items": [{"Id": {"x": 1}}]})")), false,
       "Exception parsing channel data"},
      {"empty list", BodyFault(ParseJson(R"({"Items": [], "TotalRecordCount": 0})")), true,
       "No channels returned from Jellyfin"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Faults and log are cleared for each case. The first two cases expect the same message, so an
    // old line could otherwise satisfy the second.
    server->ClearFaults();
    host.ClearLog();
    Fault("GET", "/LiveTv/Channels", c.fault);
    const auto load = LoadWith(loader);
    EXPECT_EQ(load->ok, c.ok);
    // The flags separate "the load failed" from "the server has no channels": in both situations
    // the amount below is 0.
    EXPECT_EQ(load->channels.GetChannelsLoadFailed(), !c.ok);
    EXPECT_EQ(load->groups.GetChannelGroupsLoadFailed(), !c.ok);
    EXPECT_EQ(load->channels.GetChannelsAmount(), 0);
    EXPECT_TRUE(host.LogContains(c.log));
    // The maps of the last load that returned channels stay.
    EXPECT_EQ(loader.GetJellyfinId(uid), "b1000000000000000000000000000001");
  }
}

// Kodi keys favourites, hidden flags and numbering by the uid: it follows the server's id and the
// channel's id, not the address that reaches the server nor the channel's name.
TEST_F(ChannelLoaderTest, UidsStayWhenTheAddressChangesFormOrAChannelIsRenamed)
{
  const std::string id = "c1000000000000000000000000000001";
  LoadChannelsOnServer(R"([{"id": ")" + id + R"(", "name": "Harbour One"}])");
  ChannelLoader loader = MakeLoader();
  const int uid = Find(*LoadWith(loader), "Harbour One").uniqueId;
  // The uid is a hash of the server's id and the channel's id, so neither the address nor the name
  // can change it.
  EXPECT_EQ(uid, orvane::data::GenerateChannelUid(SERVER_ID, id));
  EXPECT_EQ(loader.ChannelUidFor(id), uid);

  std::string byName = server->BaseUrl() + "/";
  byName.replace(byName.find("127.0.0.1"), 9, "localhost");
  host.SetString("jellyfinServerAddress", byName);
  LoadChannelsOnServer(R"([{"id": ")" + id + R"(", "name": "Harbour One HD"}])");
  ChannelLoader otherAddress = MakeLoader();
  // Makes sure the two loaders really use different addresses, as the comparison below would prove
  // nothing otherwise.
  ASSERT_NE(settings->GetJellyfinBaseUrl(), server->BaseUrl());
  EXPECT_EQ(Find(*LoadWith(otherAddress), "Harbour One HD").uniqueId, uid);
}

// Two real channel ids whose uid hashes on SERVER_ID are the same.
const std::string COLLIDING_A = "c0745911fc4c94784823a2a59dc00cef";
const std::string COLLIDING_B = "c0c5a9b102c47a7b0ecc839c7244fc1c";

// Two channels with one uid would hide each other in Kodi: the second gets another uid, which it
// keeps through restarts and whatever channels come and go; the first keeps its hash.
TEST_F(ChannelLoaderTest, ChannelsWhoseUidsCollideKeepDistinctUidsForGood)
{
  // If the hash function changes and the two ids no longer collide, the test stops here instead of
  // passing without a collision.
  const int hashed = orvane::data::GenerateChannelUid(SERVER_ID, COLLIDING_A);
  ASSERT_EQ(orvane::data::GenerateChannelUid(SERVER_ID, COLLIDING_B), hashed);
  const std::string alpha = R"({"id": ")" + COLLIDING_A + R"(", "name": "Alpha"})";
  const std::string bravo = R"({"id": ")" + COLLIDING_B + R"(", "name": "Bravo"})";
  const std::string plain = R"({"id": "c4000000000000000000000000000001", "name": "Charlie"})";
  // Performs one load and returns the uids by server id. On the way it checks that the lookups in
  // both directions agree with the channel, so a uid shared by two channels would show up here. It
  // uses EXPECT because an ASSERT cannot return from a lambda that returns a map.
  const auto uidsOf = [&](ChannelLoader& loader)
  {
    const auto load = LoadWith(loader);
    EXPECT_TRUE(load->ok);
    std::map<std::string, int> uids;
    for (int i = 0; const orvane::data::Channel* channel = load->channels.GetChannelAt(i); ++i)
    {
      uids[channel->jellyfinChannelId] = channel->uniqueId;
      EXPECT_EQ(loader.GetJellyfinId(channel->uniqueId), channel->jellyfinChannelId);
      EXPECT_EQ(loader.ChannelUidFor(channel->jellyfinChannelId), channel->uniqueId);
    }
    return uids;
  };

  LoadChannelsOnServer("[" + alpha + "," + bravo + "," + plain + "]");
  ChannelLoader loader = MakeLoader();
  const std::map<std::string, int> first = uidsOf(loader);
  // Checked first because at() below throws for a missing id.
  ASSERT_EQ(first.size(), 3u);
  const int moved = first.at(COLLIDING_B);
  EXPECT_EQ(first.at(COLLIDING_A), hashed);
  EXPECT_NE(moved, hashed);
  // A channel without a collision keeps its plain hash.
  EXPECT_EQ(first.at("c4000000000000000000000000000001"),
            orvane::data::GenerateChannelUid(SERVER_ID, "c4000000000000000000000000000001"));

  // After a restart, alone, or listed before the channel it collided with.
  LoadChannelsOnServer("[" + bravo + "]");
  // A new loader has no maps of its own, so the moved uid has to come from what the first loader
  // stored.
  ChannelLoader restarted = MakeLoader();
  EXPECT_EQ(restarted.ChannelUidFor(COLLIDING_B), 0) << "the server's id is not known yet";
  EXPECT_EQ(uidsOf(restarted), (std::map<std::string, int>{{COLLIDING_B, moved}}));
  // Bravo's channel, renamed, is now listed first, and Alpha's was missing from the last list.
  // Neither changes the result: the stored uid wins over the place in the list, and the hash is
  // still free for COLLIDING_A.
  LoadChannelsOnServer(R"([{"id": ")" + COLLIDING_B + R"(", "name": "Aardvark"},)" + alpha + "]");
  EXPECT_EQ(uidsOf(restarted),
            (std::map<std::string, int>{{COLLIDING_B, moved}, {COLLIDING_A, hashed}}));
}

// A channel that newly collides with one of the last list leaves that one its uid, and the
// add-on's file of uids may be missing or broken.
TEST_F(ChannelLoaderTest, TheChannelThatHadAUidKeepsItWhenANewOneCollides)
{
  // The roles are swapped compared with the test above: here COLLIDING_B arrives first, alone, and
  // so holds the plain hash.
  const int hashed = orvane::data::GenerateChannelUid(SERVER_ID, COLLIDING_B);
  const std::string file = host.UserPath() + "channel-uids-" + SERVER_ID + ".json";
  // The rounds cover a missing file, a file that is not JSON, and valid JSON whose uid is a string
  // instead of a number.
  for (const char* stored : {"", "{not json", R"({"c0745911fc4c94784823a2a59dc00cef": "x"})"})
  {
    SCOPED_TRACE(stored);
    // The previous round's loaders left their own file here, which would give this round the uids
    // it is meant to work out anew.
    std::filesystem::remove(file);
    if (*stored)
      std::ofstream(file) << stored;
    LoadChannelsOnServer(R"([{"id": ")" + COLLIDING_B + R"(", "name": "Bravo"}])");
    ChannelLoader loader = MakeLoader();
    ASSERT_EQ(Find(*LoadWith(loader), "Bravo").uniqueId, hashed);

    // The newcomer is listed before the channel that holds the hash, so a loader that went by list
    // order alone would hand the hash to the wrong one.
    LoadChannelsOnServer(R"([{"id": ")" + COLLIDING_A + R"(", "name": "Alpha"},
                             {"id": ")" +
                         COLLIDING_B + R"(", "name": "Bravo"}])");
    const auto load = LoadWith(loader);
    EXPECT_EQ(Find(*load, "Bravo").uniqueId, hashed);
    const int newcomer = Find(*load, "Alpha").uniqueId;
    EXPECT_NE(newcomer, hashed);
    EXPECT_TRUE(host.LogContains("Channel " + COLLIDING_A + " shares its uid"));

    // COLLIDING_A is again listed first, so the same result after a restart shows that the uids
    // were stored even though the round began with a missing or broken file.
    ChannelLoader restarted = MakeLoader();
    const auto again = LoadWith(restarted);
    EXPECT_EQ(Find(*again, "Alpha").uniqueId, newcomer);
    EXPECT_EQ(Find(*again, "Bravo").uniqueId, hashed);
  }
}

TEST_F(ChannelLoaderTest, WithoutTheServersIdNoChannelIsLoaded)
{
  const std::string id = "c2000000000000000000000000000001";
  LoadChannelsOnServer(R"([{"id": ")" + id + R"(", "name": "Only"}])");
  // The last argument limits the fault to one request: the first load fails, and the second one
  // gets the id.
  Fault("GET", "/System/Info/Public", StatusFault(500), 1);
  ChannelLoader loader = MakeLoader();
  const auto refused = LoadWith(loader);
  EXPECT_FALSE(refused->ok);
  EXPECT_TRUE(refused->channels.GetChannelsLoadFailed());
  EXPECT_TRUE(refused->groups.GetChannelGroupsLoadFailed());
  // The id is fetched before the channels, so without it the channel list is not even requested.
  EXPECT_TRUE(Received("GET", "/LiveTv/Channels").empty());
  EXPECT_EQ(loader.ChannelUidFor(id), 0);
  EXPECT_TRUE(host.LogContains("The server's id is unknown; channels are not loaded without it"));

  // The next load asks again; once known, the id is not asked for any more.
  ASSERT_TRUE(LoadWith(loader)->ok);
  // From here on a request for the id would get an error, so the load below succeeds because the
  // loader remembers it.
  Fault("GET", "/System/Info/Public", StatusFault(500));
  EXPECT_EQ(Find(*LoadWith(loader), "Only").uniqueId,
            orvane::data::GenerateChannelUid(SERVER_ID, id));
  // One request failed and one succeeded; the third load sent none.
  EXPECT_EQ(Received("GET", "/System/Info/Public").size(), 2u);
}

TEST_F(ChannelLoaderTest, AnItemWithoutIdIsLeftOutAndKeepsItsNumber)
{
  ChannelLoader loader = MakeLoader();
  // The answer is given as a raw body, with one item that has no id field and one whose id is
  // empty. Both must be skipped without failing the load.
  Fault("GET", "/LiveTv/Channels",
        BodyFault(ParseJson(R"({"Items": [{"Name": "No Id"}, {"Id": "", "Name": "Empty Id"},
                                          {"Id": "c3", "Name": "Third"}]})")));
  const auto load = LoadWith(loader);
  ASSERT_TRUE(load->ok);
  ASSERT_EQ(load->channels.GetChannelsAmount(), 1);
  const orvane::data::Channel third = Find(*load, "Third");
  // The skipped items still count: the channel is third in the server's list and gets 3, although
  // it is the sole one loaded.
  EXPECT_EQ(third.channelNumber, 3);
  EXPECT_EQ(loader.GetJellyfinId(third.uniqueId), "c3");
}

TEST_F(ChannelLoaderTest, WarnsWhenTheServerHasMoreChannelsThanFetched)
{
  ChannelLoader loader = MakeLoader();
  Fault(
      "GET", "/LiveTv/Channels",
      BodyFault(ParseJson(R"({"Items": [{"Id": "c1", "Name": "X"}], "TotalRecordCount": 12000})")));
  // A truncated list is still a successful load. The warning comes from comparing the server's
  // total, 12000, with the one item received.
  EXPECT_TRUE(LoadWith(loader)->ok);
  EXPECT_EQ(host.CountLogLines(ADDON_LOG_WARNING,
                               "Channel list truncated by the request limit: server has 12000 "
                               "channels, fetched 1"),
            1u);
}

TEST_F(ChannelLoaderTest, ReferencePlaylistDecoratesMatchedChannels)
{
  LoadChannelsOnServer(R"([
    {"id": "d1000000000000000000000000000001", "name": "Arte HD", "number": "1", "image": "srv"},
    {"id": "d1000000000000000000000000000002", "name": "BBC One", "number": "2"},
    {"id": "d1000000000000000000000000000003", "name": "Canal Sport", "number": "3"}
  ])");
  // "arte hd" matches "Arte HD", so the comparison of names ignores case. The first entry carries
  // a logo, two groups, catch-up attributes and stream properties, the second just a group, and
  // the third belongs to no channel on the server.
  WritePlaylist("#EXTM3U\n"
                "#EXTINF:-1 tvg-logo=\"http://logos/arte.png\" group-title=\"Culture;Jellyfin\" "
                "catchup=\"shift\" catchup-days=\"0\" catchup-correction=\"1.5\",arte hd\n"
                "#KODIPROP:inputstream=inputstream.tempo\n"
                "#KODIPROP:inputstream.tempo.manifest_type=hls\n"
                "#KODIPROP:nivra-bitrate-limit=4000\n"
                "http://iptv/arte.m3u8\n"
                "#EXTINF:-1 group-title=\"News\",BBC One\n"
                "http://iptv/bbc.ts\n"
                "#EXTINF:-1 group-title=\"Empty\",Not On Server\n"
                "http://iptv/none.ts\n");

  for (const bool catchupEnabled : {false, true})
  {
    SCOPED_TRACE(catchupEnabled ? "catch-up enabled" : "catch-up disabled");
    // Set before MakeLoader, which reads the settings; a loader built earlier would not see the
    // change.
    host.SetBool("catchupEnabled", catchupEnabled);
    host.SetInt("catchupDays", 4);
    ChannelLoader loader = MakeLoader();
    const auto load = LoadWith(loader);
    ASSERT_TRUE(load->ok);

    const auto arte = Find(*load, "Arte HD");
    EXPECT_EQ(arte.channelNumber, 1); // name and number stay the server's
    EXPECT_EQ(arte.playlistStreamUrl, "http://iptv/arte.m3u8");
    // The playlist's logo wins over the image the server has for this channel.
    EXPECT_EQ(arte.iconPath, "http://logos/arte.png");
    // The stream add-on named in the playlist is replaced by inputstream.ffmpegdirect. Properties
    // with the old name as their prefix move to the new one, so manifest_type is found under the
    // new key and no longer under the old. The bitrate limit has no such prefix and keeps its
    // name.
    EXPECT_EQ(arte.GetProperty("inputstream"), "inputstream.ffmpegdirect");
    EXPECT_EQ(arte.GetProperty("inputstream.ffmpegdirect.manifest_type"), "hls");
    EXPECT_EQ(arte.GetProperty("inputstream.tempo.manifest_type"), "");
    EXPECT_EQ(arte.GetProperty("nivra-bitrate-limit"), "4000");
    // The playlist's catch-up attributes take effect just when the setting allows them.
    EXPECT_EQ(arte.hasCatchup, catchupEnabled);
    EXPECT_EQ(arte.IsCatchupSupported(), catchupEnabled);
    if (catchupEnabled)
    {
      EXPECT_EQ(arte.catchupMode, orvane::data::CATCHUP_SHIFT);
      EXPECT_EQ(arte.catchupDays, 4); // 0 in the playlist: the setting
      // The playlist gives the correction in hours: 1.5 times 3600 is 5400 seconds.
      EXPECT_EQ(arte.catchupCorrectionSeconds, 5400);
      EXPECT_FALSE(arte.catchupSource.empty());
    }
    // This channel has no entry in the playlist and so gets neither a stream address nor
    // properties.
    const auto canal = Find(*load, "Canal Sport");
    EXPECT_EQ(canal.playlistStreamUrl, "");
    EXPECT_TRUE(canal.properties.empty());

    // "Jellyfin" first with every channel once, the playlist's groups that got channels, no
    // empties; a playlist group named "Jellyfin" is the default group.
    std::vector<std::string> groupNames;
    // Ids start at 1, and an id without a group gives null and is skipped. The text joins name and
    // member count, so a channel that entered "Jellyfin" twice would show as 4 instead of 3.
    for (int id = 1; id < 10; ++id)
      if (const auto* group = load->groups.GetChannelGroup(id))
        groupNames.push_back(group->groupName + ":" +
                             std::to_string(group->memberChannelIndexes.size()));
    EXPECT_EQ(groupNames, (std::vector<std::string>{"Jellyfin:3", "Culture:1", "News:1"}));
    EXPECT_TRUE(
        host.LogContains("Loaded 3 channels from Jellyfin (2 matched in reference playlist)"));
  }
}

// Only the playlist's groups that loaded channels are in are made, in the playlist's order
// whatever the channels' order, and a channel joins at most a hundred of its entry's groups.
TEST_F(ChannelLoaderTest, PlaylistGroupsOfLoadedChannelsInThePlaylistsOrder)
{
  LoadChannelsOnServer(R"([
    {"id": "d2000000000000000000000000000001", "name": "A One"},
    {"id": "d2000000000000000000000000000002", "name": "B Two"},
    {"id": "d2000000000000000000000000000003", "name": "C Three"}
  ])");
  // Builds "x0;x1;" and so on up to "x149", which is 150 groups for one channel and 50 above the
  // limit.
  std::string manyGroups;
  for (int i = 0; i < 150; ++i)
    manyGroups += (i > 0 ? ";x" : "x") + std::to_string(i);
  // The entries are in the order C, A, B, while the server lists A, B, C, so the two orders can be
  // told apart. "First" is named by two entries and must become one group with two members. The
  // #EXTGRP line stands before its #EXTINF line and supplies the groups of B Two.
  WritePlaylist("#EXTM3U\n"
                "#EXTINF:-1 group-title=\"First\",C Three\nhttp://iptv/c.ts\n"
                "#EXTINF:-1 group-title=\"Never\",Not On Server\nhttp://iptv/none.ts\n"
                "#EXTINF:-1 group-title=\"Second;First\",A One\nhttp://iptv/a.ts\n"
                "#EXTGRP:" +
                manyGroups + "\n#EXTINF:-1,B Two\nhttp://iptv/b.ts\n");
  ChannelLoader loader = MakeLoader();
  const auto load = LoadWith(loader);
  ASSERT_TRUE(load->ok);

  std::vector<std::string> names;
  int lastPosition = -1;
  // The range leaves room for more than the 103 expected groups, so surplus ones would be seen
  // too.
  for (int id = 1; id < 200; ++id)
    if (const auto* group = load->groups.GetChannelGroup(id))
    {
      names.push_back(group->groupName);
      // Positions must rise strictly with the ids, starting above -1.
      EXPECT_GT(group->position, lastPosition) << group->groupName;
      lastPosition = group->position;
    }
  // "First" comes from the entry of C Three and "Second" from that of A One, while "Never" has no
  // loaded channel. Of the many groups x0 to x99 remain, and x100 to x149 are dropped.
  std::vector<std::string> expected = {"Jellyfin", "First", "Second"};
  for (int i = 0; i < 100; ++i)
    expected.push_back("x" + std::to_string(i));
  EXPECT_EQ(names, expected);
  // Members in the channels' order: A One, B Two, C Three.
  EXPECT_EQ(load->groups.FindChannelGroup("First")->memberChannelIndexes, (std::vector<int>{0, 2}));
  // The hundredth group is the last one kept, and index 1 is B Two.
  EXPECT_EQ(load->groups.FindChannelGroup("x99")->memberChannelIndexes, (std::vector<int>{1}));
}

} // namespace
