// SPDX-License-Identifier: GPL-2.0-or-later
#include "data/Channel.h"
#include "data/ChannelGroup.h"
#include "data/Uid.h"
#include "settings/InstanceSettings.h"
#include "support/HostFixture.h"

#include <memory>

using orvane::data::CatchupMode;
using orvane::data::Channel;
using orvane::settings::InstanceSettings;

namespace
{

TEST(UidHash, ValuesOfTheSharedHash)
{
  struct Case
  {
    std::string text;
    int uid;
  };
  // The values fit a hash that starts at 0 and, for each byte, multiplies by 33 and adds the byte:
  // "abc" gives (97 * 33 + 98) * 33 + 99 = 108966. The zero byte case needs the explicit length 3,
  // or the string itself would end after "a". For "BEZM[ER" the 32-bit result is -2^31, whose
  // absolute value does not fit an int, and 0 is expected instead.
  const Case cases[] = {
      {"", 0},
      {"abc", 108966},
      {"a", 97},
      {std::string("a\0b", 3), 97}, // stops at the zero byte
      {"\xff", 255},                // bytes count as unsigned
      // wraps to a negative value: its absolute value
      {"News One HDhttp://127.0.0.1:8096/LiveTv/Channels/abc123", 1855769928},
      {"BEZM[ER", 0}, // wraps to exactly -2^31
  };
  for (const Case& c : cases)
    EXPECT_EQ(orvane::data::UidHash(c.text), c.uid) << c.text;
}

TEST(UidHash, ChannelUidIsTheHashOfServerIdAndChannelId)
{
  // Server id and channel id are joined with a slash before hashing, so the same channel id on two
  // servers can get different uids.
  EXPECT_EQ(orvane::data::GenerateChannelUid("server", "abc123"),
            orvane::data::UidHash("server/abc123"));
  EXPECT_NE(orvane::data::GenerateChannelUid("server", "abc123"),
            orvane::data::GenerateChannelUid("other", "abc123"));
}

class ChannelTest : public nivra::test::HostTest
{
protected:
  // Must stay declared before channel: members are initialised in order of declaration, and
  // channel is constructed from settings.
  std::shared_ptr<InstanceSettings> settings = std::make_shared<InstanceSettings>();
  Channel channel{settings};
};

TEST_F(ChannelTest, AddPropertyKeepsTheFirstValue)
{
  channel.AddProperty("inputstream", "inputstream.adaptive");
  channel.AddProperty("inputstream", "inputstream.ffmpegdirect");
  // An empty value also counts as the first value, so the later "video/mp2t" is ignored.
  channel.AddProperty("mimetype", "");
  channel.AddProperty("mimetype", "video/mp2t");
  EXPECT_EQ(channel.GetProperty("inputstream"), "inputstream.adaptive");
  EXPECT_EQ(channel.GetProperty("mimetype"), "");
  // GetProperty() gives an empty string both for an absent name and for an empty value. The size
  // check at the end tells the two apart: "mimetype" is still stored.
  EXPECT_EQ(channel.GetProperty("absent"), "");
  channel.RemoveProperty("inputstream");
  // Removing a name that is not there changes nothing.
  channel.RemoveProperty("absent");
  EXPECT_EQ(channel.properties.size(), 1u);
}

TEST_F(ChannelTest, SetStreamUrlMovesHeaderPropertiesOnlyForHttpUrls)
{
  struct Case
  {
    std::string url;
    std::map<std::string, std::string> properties;
    std::string streamUrl;
    std::map<std::string, std::string> remaining;
  };
  const Case cases[] = {
      {"https://127.0.0.1/live.m3u8",
       {{"http-user-agent", "X"}},
       "https://127.0.0.1/live.m3u8|user-agent=X",
       {}},
      {"http://127.0.0.1/live.ts",
       {{"http-user-agent", "Agent 1"}, {"http-referrer", "http://127.0.0.1/"}},
       "http://127.0.0.1/live.ts|user-agent=Agent%201&referer=http%3a%2f%2f127.0.0.1%2f",
       {}},
      {"http://127.0.0.1/live.ts|user-agent=Kept",
       {{"http-user-agent", "Other"}},
       "http://127.0.0.1/live.ts|user-agent=Kept",
       {}},
      {"http://127.0.0.1/live.ts",
       {{"http-referrer", ""}, {"inputstream", "inputstream.adaptive"}},
       "http://127.0.0.1/live.ts",
       {{"http-referrer", ""}, {"inputstream", "inputstream.adaptive"}}},
      {"rtsp://127.0.0.1/live",
       {{"http-user-agent", "X"}},
       "rtsp://127.0.0.1/live",
       {{"http-user-agent", "X"}}},
      {"HTTP://127.0.0.1/live",
       {{"http-user-agent", "X"}},
       "HTTP://127.0.0.1/live",
       {{"http-user-agent", "X"}}},
  };
  for (const Case& c : cases)
  {
    Channel ch(settings);
    // The map is set directly and before SetStreamURL(), since that call is what moves the
    // headers.
    ch.properties = c.properties;
    ch.SetStreamURL(c.url);
    EXPECT_EQ(ch.GetStreamURL(), c.streamUrl) << c.url;
    EXPECT_EQ(ch.properties, c.remaining) << c.url;
  }
}

TEST_F(ChannelTest, InputStreamNameIsTakenWhenTheUrlIsSet)
{
  channel.AddProperty("inputstream", "inputstream.adaptive");
  channel.SetStreamURL("http://127.0.0.1/live.m3u8");
  // The old value has to be removed first, because AddProperty() would keep it. Neither this
  // change nor the later user agent affects the URL and input stream name already taken.
  channel.RemoveProperty("inputstream");
  channel.AddProperty("inputstream", "inputstream.ffmpegdirect");
  channel.AddProperty("http-user-agent", "Later");
  EXPECT_EQ(channel.GetInputStreamName(), "inputstream.adaptive");
  EXPECT_EQ(channel.GetStreamURL(), "http://127.0.0.1/live.m3u8");

  // Setting a URL again takes the current properties: the name switches to ffmpegdirect and the
  // waiting user agent is appended.
  channel.SetStreamURL("http://127.0.0.1/resolved.m3u8");
  EXPECT_EQ(channel.GetInputStreamName(), "inputstream.ffmpegdirect");
  EXPECT_EQ(channel.GetStreamURL(), "http://127.0.0.1/resolved.m3u8|user-agent=Later");
}

TEST_F(ChannelTest, CatchupDaysAndKodisArchiveFlag)
{
  struct Case
  {
    int days;
    int stored;
    bool archive;
  };
  // -1 is kept as a value of its own, while -5 is raised to 0. An archive needs more than 0 days,
  // so -1 gives none either.
  const Case cases[] = {{-1, -1, false}, {-5, 0, false}, {0, 0, false}, {1, 1, true}, {7, 7, true}};
  for (const Case& c : cases)
  {
    channel.hasCatchup = true;
    channel.catchupMode = orvane::data::CATCHUP_SHIFT;
    channel.SetCatchupDays(c.days);
    EXPECT_EQ(channel.catchupDays, c.stored) << c.days;
    EXPECT_EQ(channel.IsCatchupSupported(), c.archive) << c.days;
  }
  // The last case left 7 days and hasCatchup set, so the disabled mode alone turns the archive
  // off. The mode is then restored to test the flag alone.
  channel.catchupMode = orvane::data::CATCHUP_DISABLED;
  EXPECT_FALSE(channel.IsCatchupSupported());
  channel.catchupMode = orvane::data::CATCHUP_SHIFT;
  channel.hasCatchup = false;
  EXPECT_FALSE(channel.IsCatchupSupported());
}

TEST(ChannelCatchupModeText, NamesEveryMode)
{
  // Indexed by the numeric value of the mode. Values 3 and 6 share one text, and 8, like -1 below,
  // gives an empty text.
  const char* texts[] = {"Disabled",      "Default",   "Append",
                         "Shift (SIPTV)", "Flussonic", "Xtream codes",
                         "Shift (SIPTV)", "VOD",       ""};
  for (int mode = 0; mode <= 8; ++mode)
    EXPECT_EQ(Channel::GetCatchupModeText(static_cast<CatchupMode>(mode)), texts[mode]) << mode;
  EXPECT_EQ(Channel::GetCatchupModeText(static_cast<CatchupMode>(-1)), "");
}

TEST_F(ChannelTest, CopiesKeepTheirOwnSettingsAndResetRestoresDefaults)
{
  channel.channelName = "News";
  channel.uniqueId = 42;
  channel.AddProperty("nivra-force-remux", "true");
  channel.SetStreamURL("http://127.0.0.1/live");
  channel.catchupGranularitySeconds = 60;

  const auto otherSettings = std::make_shared<InstanceSettings>();
  Channel copy(otherSettings);
  // Copies the channel's data but leaves the target's settings pointer as it was. Reset() likewise
  // keeps the pointer while clearing the data.
  channel.UpdateTo(copy);
  EXPECT_EQ(copy.settings, otherSettings);
  EXPECT_EQ(copy.channelName, "News");
  EXPECT_EQ(copy.uniqueId, 42);
  EXPECT_EQ(copy.GetStreamURL(), "http://127.0.0.1/live");
  EXPECT_EQ(copy.GetProperty("nivra-force-remux"), "true");

  channel.Reset();
  EXPECT_EQ(channel.settings, settings);
  EXPECT_EQ(channel.channelName, "");
  EXPECT_EQ(channel.uniqueId, 0);
  EXPECT_EQ(channel.GetStreamURL(), "");
  EXPECT_TRUE(channel.properties.empty());
  // The default granularity is 1 second, not 0, so Reset() must do more than zero the fields.
  EXPECT_EQ(channel.catchupGranularitySeconds, 1);
}

TEST_F(ChannelTest, FillsKodisChannelRecord)
{
  channel.uniqueId = 1855769928;
  channel.channelNumber = 7;
  channel.subChannelNumber = 2;
  channel.channelName = "News One HD";
  channel.iconPath = "http://127.0.0.1/logo.png";
  channel.hasCatchup = true;
  channel.catchupMode = orvane::data::CATCHUP_DEFAULT;
  channel.catchupDays = 3;

  kodi::addon::PVRChannel kodiChannel;
  // Set to true beforehand, so that the check for false below proves that UpdateTo() writes this
  // field.
  kodiChannel.SetIsHidden(true);
  channel.UpdateTo(kodiChannel);
  EXPECT_EQ(kodiChannel.GetUniqueId(), 1855769928u);
  EXPECT_FALSE(kodiChannel.GetIsRadio());
  EXPECT_EQ(kodiChannel.GetChannelNumber(), 7u);
  EXPECT_EQ(kodiChannel.GetSubChannelNumber(), 2u);
  EXPECT_EQ(kodiChannel.GetChannelName(), "News One HD");
  EXPECT_EQ(kodiChannel.GetIconPath(), "http://127.0.0.1/logo.png");
  EXPECT_FALSE(kodiChannel.GetIsHidden());
  // Follows from hasCatchup, a mode other than disabled and 3 days, the same three conditions as
  // in the archive test above.
  EXPECT_TRUE(kodiChannel.GetHasArchive());
}

TEST(ChannelGroupRecord, MembersRepeatAndKodisGroupRecord)
{
  orvane::data::ChannelGroup group;
  group.groupName = "News";
  group.isRadio = true;
  group.position = 4;
  group.AddMemberChannelIndex(3);
  // The same index is added twice on purpose: the group keeps duplicates and does not merge them.
  group.AddMemberChannelIndex(3);
  EXPECT_EQ(group.memberChannelIndexes, (std::vector<int>{3, 3}));

  kodi::addon::PVRChannelGroup kodiGroup;
  group.UpdateTo(kodiGroup);
  EXPECT_EQ(kodiGroup.GetGroupName(), "News");
  EXPECT_TRUE(kodiGroup.GetIsRadio());
  EXPECT_EQ(kodiGroup.GetPosition(), 4u);
}

} // namespace
