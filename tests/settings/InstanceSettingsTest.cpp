// SPDX-License-Identifier: GPL-2.0-or-later
#include "settings/InstanceSettings.h"
#include "support/HostFixture.h"

#include <atomic>
#include <regex>
#include <thread>

using orvane::settings::InstanceSettings;

namespace
{

// Checks how InstanceSettings turns the values stored in Kodi into the ones the add-on works with:
// defaults, limits, migrated keys, a generated device id and what gets written back. A test fills
// the fixture's host first and constructs InstanceSettings afterwards, because construction reads
// the stored values; ReadSettings repeats that read on an existing object. Values planted through
// host.SetString, SetInt or SetBool do not appear in host.SettingWrites(), so that list shows just
// what the object wrote itself, in order.
class InstanceSettingsTest : public nivra::test::HostTest
{
};

TEST_F(InstanceSettingsTest, DefaultsWhenKodiHasNoValues)
{
  // Without a stored id, construction would generate one and write it, and the check for no writes
  // at the end would fail. Other tests plant it for the same reason.
  host.SetString("deviceId", "fixed-id");
  const InstanceSettings s;
  EXPECT_EQ(s.GetJellyfinServerAddress(), "");
  EXPECT_FALSE(s.GetIsLoggedIn());
  EXPECT_EQ(s.GetJellyfinAccessToken(), "");
  EXPECT_FALSE(s.GetForceTranscode());
  EXPECT_EQ(s.GetDirectPlayVideoCodecs(), "h264,h264_10bit,hevc,hevc_rext,av1,mpeg2video,vp9,vc1");
  EXPECT_EQ(s.GetDirectPlayAudioCodecs(), "aac,mp2,mp3,ac3,eac3,opus,flac,dts");
  EXPECT_EQ(s.GetAllowedHdrTypes(), "HDR10,HLG,HDR10Plus,DOVI,DOVIWithHDR10,DOVIWithHLG,"
                                    "DOVIWithSDR,DOVIWithEL,DOVIWithHDR10Plus,DOVIWithELHDR10Plus");
  EXPECT_EQ(s.GetPreferredVideoCodec(), 0);
  EXPECT_EQ(s.GetMaxAudioChannels(), 8);
  EXPECT_EQ(s.GetMaxStreamingBitrate(), 15);
  EXPECT_EQ(s.GetMaxResolution(), 5);
  EXPECT_EQ(s.GetInputStream(), 2);
  EXPECT_TRUE(s.GetTimeshiftEnabled());
  EXPECT_EQ(s.GetInProgressInputStream(), 1);
  EXPECT_EQ(s.GetSkipCommercialMode(), 2);
  EXPECT_EQ(s.GetCatchupDays(), 5);
  EXPECT_EQ(s.GetCatchupWatchEpgBeginBufferMins(), 5);
  EXPECT_EQ(s.GetCatchupWatchEpgEndBufferMins(), 15);
  EXPECT_EQ(s.GetJellyfinUpdateIntervalHours(), 24);
  EXPECT_EQ(s.GetTimerRecordingPollInterval(), 60);
  EXPECT_EQ(s.GetConnectionchecktimeout(), 10);
  EXPECT_EQ(s.GetConnectioncheckinterval(), 60);
  EXPECT_EQ(s.GetReferencePlaylistLocation(), "");
  EXPECT_EQ(s.GetPreferredAudioCodecName(), "aac");
  EXPECT_EQ(s.GetUserPath(), host.UserPath());
  // Nothing was written: the stored device id was used.
  EXPECT_TRUE(host.SettingWrites().empty());
}

// Limits differ by key. The poll interval is held to 15..3600, so 5 reads as 15, 7200 as 3600 and
// 90 as itself, while a bitrate of -4 and catch-up days of -1 must come through untouched. A
// blanket lower bound of zero would break those last two rows.
TEST_F(InstanceSettingsTest, ClampsOnlyWhereTheyApply)
{
  struct Case
  {
    const char* key;
    int stored;
    // Holds a pointer to a getter; calling it with an object runs that getter on it, which lets
    // one loop cover different settings.
    std::function<int(const InstanceSettings&)> read;
    int expected;
  };
  const Case cases[] = {
      {"timerRecordingPollInterval", 5, &InstanceSettings::GetTimerRecordingPollInterval, 15},
      {"timerRecordingPollInterval", 7200, &InstanceSettings::GetTimerRecordingPollInterval, 3600},
      {"timerRecordingPollInterval", 90, &InstanceSettings::GetTimerRecordingPollInterval, 90},
      {"connectioncheckinterval", 0, &InstanceSettings::GetConnectioncheckinterval, 5},
      {"connectionchecktimeout", 0, &InstanceSettings::GetConnectionchecktimeout, 1},
      {"catchupWatchEpgBeginBufferMins", -3, &InstanceSettings::GetCatchupWatchEpgBeginBufferMins,
       0},
      {"catchupWatchEpgEndBufferMins", -1, &InstanceSettings::GetCatchupWatchEpgEndBufferMins, 0},
      {"jellyfinUpdateIntervalHours", 0, &InstanceSettings::GetJellyfinUpdateIntervalHours, 0},
      {"maxStreamingBitrate", -4, &InstanceSettings::GetMaxStreamingBitrate, -4},
      {"catchupDays", -1, &InstanceSettings::GetCatchupDays, -1},
  };
  host.SetString("deviceId", "fixed-id");
  for (const Case& c : cases)
  {
    host.SetInt(c.key, c.stored);
    // The temporary is constructed after the value is stored, so it reads this row's value, and it
    // lives until the comparison is done.
    EXPECT_EQ(c.read(InstanceSettings()), c.expected) << c.key << "=" << c.stored;
    // Takes the row's value away again, so that later rows do not run with it still stored.
    host.RemoveSetting(c.key);
  }
}

TEST_F(InstanceSettingsTest, PreferredAudioCodecNames)
{
  host.SetString("deviceId", "fixed-id");
  // 0 to 3 are the known choices; 4 and -1 lie just outside on either side and must fall back to
  // aac instead of indexing past a table.
  const std::pair<int, std::string> names[] = {{0, "aac"},  {1, "ac3"}, {2, "mp3"},
                                               {3, "opus"}, {4, "aac"}, {-1, "aac"}};
  for (const auto& [value, name] : names)
  {
    host.SetInt("preferredAudioCodec", value);
    EXPECT_EQ(InstanceSettings().GetPreferredAudioCodecName(), name) << value;
  }
}

TEST_F(InstanceSettingsTest, GeneratesAndPersistsAVersion4DeviceIdOnce)
{
  // No device id is stored here, so this construction has to generate one and save it.
  InstanceSettings first;
  const std::string id = first.GetDeviceId();
  // The fixed 4 opening the third group is the UUID version, and 8, 9, a or b opening the fourth
  // is the standard variant. Upper-case hex digits would not match.
  EXPECT_TRUE(std::regex_match(
      id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_EQ(host.GetString("deviceId"), id);
  EXPECT_EQ(host.SettingWrites(), std::vector<std::string>{"deviceId=" + id});

  // Both a re-read and a second object must pick up the saved id; a new one would change the id or
  // add a second write.
  first.ReadSettings();
  InstanceSettings second;
  EXPECT_EQ(first.GetDeviceId(), id);
  EXPECT_EQ(second.GetDeviceId(), id);
  EXPECT_EQ(host.SettingWrites().size(), 1u);

  // With the saved id gone a fresh one is made, and it must differ from the first, which rules out
  // a constant.
  host.RemoveSetting("deviceId");
  EXPECT_NE(InstanceSettings().GetDeviceId(), id);
}

TEST_F(InstanceSettingsTest, InputStreamThreeIsMigratedToZeroOnce)
{
  host.SetString("deviceId", "fixed-id");
  host.SetInt("inputStream", 3);
  InstanceSettings s;
  EXPECT_EQ(s.GetInputStream(), 0);
  EXPECT_EQ(host.GetInt("inputStream"), 0);
  // The first read replaced the stored 3 with 0, so this one finds nothing to migrate and the list
  // keeps its single entry.
  s.ReadSettings();
  EXPECT_EQ(host.SettingWrites(), std::vector<std::string>{"inputStream=0"});
}

// Legacy catchupM3U values are copied to the referencePlaylist keys unless a path type is already
// stored there, as the "already chosen" rows show. Path type, path and URL are all written, even
// when empty; the enabled flag follows only if catchupEnabled was true.
TEST_F(InstanceSettingsTest, ReferencePlaylistLocationAndItsMigration)
{
  struct Case
  {
    std::string name;
    std::map<std::string, std::string> strings;
    std::map<std::string, int> ints;
    std::map<std::string, bool> bools;
    std::string location;
    // Compared exactly, order included; an empty list means that no migration may happen.
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      {"legacy url, catch-up on",
       {{"catchupM3UUrl", "http://lists/tv.m3u"}, {"catchupM3UPath", "/old/tv.m3u"}},
       {{"catchupM3UPathType", 1}},
       {{"catchupEnabled", true}},
       "http://lists/tv.m3u",
       {"referencePlaylistPathType=1", "referencePlaylistPath=/old/tv.m3u",
        "referencePlaylistUrl=http://lists/tv.m3u", "referencePlaylistEnabled=true"}},
      {"legacy url, catch-up off",
       {{"catchupM3UUrl", "http://lists/tv.m3u"}},
       {{"catchupM3UPathType", 1}},
       {},
       "http://lists/tv.m3u",
       {"referencePlaylistPathType=1",
        "referencePlaylistPath=", "referencePlaylistUrl=http://lists/tv.m3u"}},
      {"legacy path",
       {{"catchupM3UPath", "/old/tv.m3u"}},
       {},
       {},
       "/old/tv.m3u",
       {"referencePlaylistPathType=0", "referencePlaylistPath=/old/tv.m3u",
        "referencePlaylistUrl="}},
      {"nothing legacy", {{"referencePlaylistPath", "/new.m3u"}}, {}, {}, "/new.m3u", {}},
      {"already chosen url",
       {{"referencePlaylistUrl", "http://new/tv.m3u"}, {"catchupM3UPath", "/old.m3u"}},
       {{"referencePlaylistPathType", 1}},
       {},
       "http://new/tv.m3u",
       {}},
      {"already chosen path",
       {{"referencePlaylistPath", "/new.m3u"}, {"referencePlaylistUrl", "http://u"}},
       {{"referencePlaylistPathType", 0}},
       {},
       "/new.m3u",
       {}},
  };
  for (const Case& c : cases)
  {
    // Rows must not see each other's settings or writes. The device id is planted again after the
    // reset to keep a generated one out of the expected writes.
    host.Reset();
    host.SetString("deviceId", "fixed-id");
    for (const auto& [k, v] : c.strings)
      host.SetString(k, v);
    for (const auto& [k, v] : c.ints)
      host.SetInt(k, v);
    for (const auto& [k, v] : c.bools)
      host.SetBool(k, v);

    InstanceSettings s;
    EXPECT_EQ(s.GetReferencePlaylistLocation(), c.location) << c.name;
    EXPECT_EQ(host.SettingWrites(), c.writes) << c.name;
    // The migration runs once: a second read writes nothing more.
    s.ReadSettings();
    EXPECT_EQ(host.SettingWrites(), c.writes) << c.name;
    EXPECT_EQ(s.GetReferencePlaylistLocation(), c.location) << c.name;
  }
}

TEST_F(InstanceSettingsTest, PersistingSettersWriteOnlyChanges)
{
  host.SetString("deviceId", "fixed-id");
  host.SetString("jellyfinServerName", "Den");
  InstanceSettings s;

  // Neither call changes anything: "Den" is what was stored and false is the default, so nothing
  // may be written.
  s.SetJellyfinServerName("Den");
  s.SetIsLoggedIn(false);
  EXPECT_TRUE(host.SettingWrites().empty());

  s.SetJellyfinServerName("Attic");
  s.SetIsLoggedIn(true);
  s.SetJellyfinAccessToken("0123456789abcdef0123456789abcdef");
  s.SetJellyfinUserId("u1");
  s.SetJellyfinDisplayUsername("Ann");
  EXPECT_EQ(host.SettingWrites(),
            (std::vector<std::string>{"jellyfinServerName=Attic", "isLoggedIn=true",
                                      "jellyfinAccessToken=0123456789abcdef0123456789abcdef",
                                      "jellyfinUserId=u1", "jellyfinDisplayUsername=Ann"}));
  EXPECT_EQ(s.GetJellyfinServerName(), "Attic");
  EXPECT_TRUE(s.GetIsLoggedIn());
  EXPECT_EQ(host.GetBool("isLoggedIn"), true);
  // Booleans are compared here as "1", although the write above is recorded as "true". A value set
  // through a setter is already the one in use, so hearing it again is no change.
  EXPECT_FALSE(s.ChangesValueInUse("isLoggedIn", "1"));
  EXPECT_FALSE(s.ChangesValueInUse("jellyfinServerName", "Attic"));
}

TEST_F(InstanceSettingsTest, OnlyANewValueOfAKeyTheInstanceReadsIsAChange)
{
  host.SetString("deviceId", "fixed-id");
  host.SetInt("timerRecordingPollInterval", 5);
  host.SetBool("forceTranscode", true);
  host.SetBool("showNotifications", true);
  const InstanceSettings s;
  EXPECT_FALSE(s.ChangesValueInUse("timerRecordingPollInterval", "5")); // as stored, unclamped
  // The getter would return 15 for the stored 5, yet 15 still counts as new because the comparison
  // uses the raw value.
  EXPECT_TRUE(s.ChangesValueInUse("timerRecordingPollInterval", "15"));
  EXPECT_FALSE(s.ChangesValueInUse("forceTranscode", "1"));
  // Nothing is stored for this key, so the default of 15 is the value in use.
  EXPECT_FALSE(s.ChangesValueInUse("maxStreamingBitrate", "15"));
  EXPECT_TRUE(s.ChangesValueInUse("maxStreamingBitrate", "3"));
  // Read by the notification helper alone, whatever Kodi reports for it.
  EXPECT_FALSE(s.ChangesValueInUse("showNotifications", "1"));
  EXPECT_FALSE(s.ChangesValueInUse("showNotifications", "0"));
  EXPECT_FALSE(s.ChangesValueInUse("unknownKey", ""));
}

// Readers on other threads see either the old or the new value, never a mix.
TEST_F(InstanceSettingsTest, ReadersNeverSeeATornValueWhileSettingsAreReRead)
{
  // Different letters and different lengths make a mix of the two, in content or size, equal to
  // neither.
  const std::string a(200, 'a');
  const std::string b(300, 'b');
  host.SetString("deviceId", "fixed-id");
  host.SetString("jellyfinServerAddress", a);
  InstanceSettings s;

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back(
        [&]
        {
          while (!stop)
          {
            // One local copy serves both comparisons; calling the getter twice could return two
            // different, valid values and count a false error.
            const std::string value = s.GetJellyfinServerAddress();
            if (value != a && value != b)
              ++bad;
          }
        });
  for (int i = 0; i < 300; ++i)
  {
    // Starts with b at i = 0, while a is in use, and then alternates, so each of the 300 re-reads
    // really replaces the value.
    host.SetString("jellyfinServerAddress", i % 2 ? a : b);
    s.ReadSettings();
  }
  // Must come before the joins, since the readers loop until they see it.
  stop = true;
  for (auto& reader : readers)
    reader.join();
  EXPECT_EQ(bad, 0);
}

} // namespace
