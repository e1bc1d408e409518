// SPDX-License-Identifier: GPL-2.0-or-later
// The device profile sent with PlaybackInfo, as whole documents: the built-in settings, and each
// setting and channel property that changes it.
#include "data/Channel.h"
#include "playback/ChannelOverrides.h"
#include "playback/DeviceProfile.h"
#include "settings/InstanceSettings.h"
#include "support/HostFixture.h"

#include <functional>
#include <map>
#include <sstream>

using orvane::data::Channel;
using orvane::playback::BuildDeviceProfile;
using orvane::playback::ChannelOverrides;
using orvane::settings::InstanceSettings;

namespace
{

// Compares complete JSON documents instead of single members, so an unexpected addition to the
// device profile fails as surely as a missing one. A table of cases pairs host settings and
// channel properties with a function that edits the parsed default document into the expected one.
// The first test runs each case through the host, InstanceSettings, ChannelOverrides and
// BuildDeviceProfile, then compares the result with the edited default. The second stops halfway
// and checks just how raw property strings become optional override values. Parsing failures are
// reported without ending the test, so a malformed literal shows up as a failed expectation first
// and a mismatch later.
Json::Value Parse(const std::string& text)
{
  Json::Value value;
  std::istringstream in(text);
  std::string errors;
  EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors)) << errors;
  return value;
}

// The profile for the built-in settings and no channel properties.
const char* const DEFAULT_PROFILE = R"({
  "Name": "Kodi",
  "MaxStreamingBitrate": 1000000000,
  "MaxStaticBitrate": 1000000000,
  "MusicStreamingTranscodingBitrate": 1280000,
  "TimelineOffsetSeconds": 5,
  "TranscodingProfiles": [
    {"Container": "ts", "Type": "Video", "AudioCodec": "aac",
     "VideoCodec": "h264,hevc,mpeg2video,vc1,vp9", "Context": "Streaming", "Protocol": "hls",
     "MaxAudioChannels": "8", "MinSegments": "1", "BreakOnNonKeyFrames": true},
    {"Container": "mp4", "Type": "Video", "AudioCodec": "aac", "VideoCodec": "av1",
     "Context": "Streaming", "Protocol": "hls", "MaxAudioChannels": "8", "MinSegments": "1",
     "BreakOnNonKeyFrames": true}
  ],
  "DirectPlayProfiles": [
    {"Type": "Video", "VideoCodec": "h264,hevc,av1,mpeg2video,vc1,vp9",
     "AudioCodec": "aac,mp2,mp3,ac3,eac3,opus,flac,dts"},
    {"Type": "Audio"}
  ],
  "CodecProfiles": [],
  "SubtitleProfiles": [
    {"Format": "srt", "Method": "Embed"}, {"Format": "srt", "Method": "External"},
    {"Format": "ass", "Method": "Embed"}, {"Format": "ass", "Method": "External"},
    {"Format": "sub", "Method": "Embed"}, {"Format": "sub", "Method": "External"},
    {"Format": "ssa", "Method": "Embed"}, {"Format": "ssa", "Method": "External"},
    {"Format": "smi", "Method": "Embed"}, {"Format": "smi", "Method": "External"},
    {"Format": "pgssub", "Method": "Embed"}, {"Format": "pgssub", "Method": "External"},
    {"Format": "dvdsub", "Method": "Embed"}, {"Format": "dvdsub", "Method": "External"},
    {"Format": "pgs", "Method": "Embed"}, {"Format": "pgs", "Method": "External"}
  ],
  "ResponseProfiles": [],
  "ContainerProfiles": []
})";

// Splices both arguments into the JSON text without escaping, so neither may hold a quote or a
// backslash. The value is a list of ranges separated by "|", matched by EqualsAny.
Json::Value RangeProfile(const char* codec, const char* value)
{
  return Parse(std::string(R"({"Type": "Video", "Codec": ")") + codec +
               R"(", "Conditions": [{"Condition": "EqualsAny", "Property": "VideoRangeType",
                  "Value": ")" +
               value + R"(", "IsRequired": false}]})");
}

// One row of the table: what to set up and how the outcome differs from the default document. The
// expect function is called unchecked, so a case without changes still needs an empty lambda.
struct ProfileCase
{
  std::string name;
  // May be null, when the case leaves the host at its built-in settings; the test checks before
  // calling it.
  std::function<void(testhost::KodiHost&)> settings;
  std::map<std::string, std::string> channelProperties;
  // Turns the default document into the expected one.
  std::function<void(Json::Value&)> expect;
};

// A default-constructed Json::Value is null, which does not equal an empty array, so cases without
// direct play assign this one.
const Json::Value EMPTY_ARRAY(Json::arrayValue);

// Each expectation starts from the default document, not from the case before it. Arrays compare
// by position, so the edits must append and order entries just as the builder does.
std::vector<ProfileCase> ProfileCases()
{
  return {
      {"built-in settings", nullptr, {}, [](Json::Value&) {}},
      {"8-bit H.264 only",
       [](auto& host)
       { host.SetString("directPlayVideoCodecs", "h264,hevc,hevc_rext,av1,mpeg2video,vp9,vc1"); },
       {},
       [](Json::Value& p)
       {
         // The setting leaves out h264_10bit, and that adds the bit depth condition.
         // DirectPlayProfiles stays as it was: the variant names do not appear there, and vc1
         // still precedes vp9 although the setting lists them the other way round.
         p["CodecProfiles"].append(Parse(R"({"Type": "Video", "Codec": "h264", "Conditions":
             [{"Condition": "LessThanEqual", "Property": "VideoBitDepth", "Value": "8"}]})"));
       }},
      {"HEVC main profiles only",
       [](auto& host)
       { host.SetString("directPlayVideoCodecs", "h264,h264_10bit,hevc,av1,mpeg2video,vp9,vc1"); },
       {},
       [](Json::Value& p)
       {
         // Here hevc_rext is the name left out, which limits HEVC to the two main profiles.
         p["CodecProfiles"].append(Parse(R"({"Type": "Video", "Codec": "hevc", "Conditions":
             [{"Condition": "EqualsAny", "Property": "VideoProfile", "Value": "main|main 10"}]})"));
       }},
      {"HDR10 and HLG allowed, unknown names dropped",
       [](auto& host) { host.SetString("allowedHdrTypes", "HLG,HDR10,hdr10plus,Bogus"); },
       {},
       [](Json::Value& p)
       {
         // The ranges come out in a fixed order, HDR10 before HLG, though the setting names HLG
         // first. SDR is there without being listed, while hdr10plus and Bogus leave no trace.
         p["CodecProfiles"].append(RangeProfile("hevc", "SDR|HDR10|HLG|DOVIInvalid"));
         p["CodecProfiles"].append(RangeProfile("av1", "SDR|HDR10|HLG|DOVIInvalid"));
         // VP9 gets the same ranges without DOVIInvalid, which is expected for HEVC and AV1 only.
         p["CodecProfiles"].append(RangeProfile("vp9", "SDR|HDR10|HLG"));
       }},
      {"no HDR allowed",
       [](auto& host) { host.SetString("allowedHdrTypes", ""); },
       {},
       [](Json::Value& p)
       {
         // With no HDR range allowed, DOVIInvalid goes as well and all three codecs are left with
         // SDR.
         p["CodecProfiles"].append(RangeProfile("hevc", "SDR"));
         p["CodecProfiles"].append(RangeProfile("av1", "SDR"));
         p["CodecProfiles"].append(RangeProfile("vp9", "SDR"));
       }},
      {"width limit",
       [](auto& host) { host.SetInt("maxResolution", 1); },
       {},
       [](Json::Value& p)
       {
         // Setting value 1 becomes a width of 1280. The profile names no codec, unlike the other
         // codec profiles in this table.
         p["CodecProfiles"].append(Parse(R"({"Type": "Video", "Conditions": [{"Condition":
             "LessThanEqual", "Property": "Width", "Value": "1280", "IsRequired": false}]})"));
       }},
      {"AV1 preferred with HEVC allowed",
       [](auto& host) { host.SetInt("preferredVideoCodec", 2); },
       {},
       [](Json::Value& p)
       {
         // A copy, because slot 0 is overwritten below before this entry goes into slot 1. The
         // preference puts the mp4 entry with AV1 first, and HEVC moves ahead of H.264 in the ts
         // entry.
         Json::Value ts = p["TranscodingProfiles"][0];
         ts["VideoCodec"] = "hevc,h264,mpeg2video,vc1,vp9";
         p["TranscodingProfiles"][0] = p["TranscodingProfiles"][1];
         p["TranscodingProfiles"][1] = ts;
       }},
      {"AV1 preferred, AV1 the only codec",
       [](auto& host)
       {
         host.SetInt("preferredVideoCodec", 2);
         host.SetString("directPlayVideoCodecs", "av1");
       },
       {},
       [](Json::Value& p)
       {
         Json::Value ts = p["TranscodingProfiles"][0];
         // The ts entry keeps its place in the list even though none of its codecs remains. No
         // H.264 or HEVC condition is expected either, although h264_10bit and hevc_rext are
         // missing from the setting, since their base codecs are missing too.
         ts["VideoCodec"] = "";
         p["TranscodingProfiles"][0] = p["TranscodingProfiles"][1];
         p["TranscodingProfiles"][1] = ts;
         p["DirectPlayProfiles"][0]["VideoCodec"] = "av1";
       }},
      {"HEVC preferred, not among the direct-play codecs",
       [](auto& host)
       {
         host.SetInt("preferredVideoCodec", 1);
         host.SetString("directPlayVideoCodecs", "h264,vp9");
       },
       {},
       [](Json::Value& p)
       {
         // The preferred codec is added to both lists, but at different ends: first for
         // transcoding, last for direct play. The mp4 entry keeps AV1 although the setting does
         // not list it.
         p["TranscodingProfiles"][0]["VideoCodec"] = "hevc,h264,vp9";
         p["DirectPlayProfiles"][0]["VideoCodec"] = "h264,vp9,hevc";
         // Only H.264 gets a condition; HEVC, present through the preference alone, gets no limit
         // to its main profiles.
         p["CodecProfiles"].append(Parse(R"({"Type": "Video", "Codec": "h264", "Conditions":
             [{"Condition": "LessThanEqual", "Property": "VideoBitDepth", "Value": "8"}]})"));
       }},
      {"forced direct play overrides limit, remux and HDR",
       [](auto& host)
       {
         // These three settings and the 8000 limit would each change the document on their own.
         // Forced direct play leaves the bitrates at 1000000000 and CodecProfiles empty.
         host.SetBool("forceTranscode", true);
         host.SetString("allowedHdrTypes", "");
         host.SetInt("maxResolution", 2);
       },
       {{"nivra-force-direct-play", "YES"}, {"nivra-bitrate-limit", "8000"}},
       [](Json::Value& p)
       {
         // Iterates by reference so that the member is removed from the document itself. The
         // transcoding entries take the form of the remux case below, with wider audio lists and
         // no channel limit.
         for (Json::Value& t : p["TranscodingProfiles"])
           t.removeMember("MaxAudioChannels");
         p["TranscodingProfiles"][0]["VideoCodec"] = "h264,hevc,vp9";
         p["TranscodingProfiles"][0]["AudioCodec"] = "aac,mp3,ac3,eac3";
         p["TranscodingProfiles"][1]["AudioCodec"] = "aac,mp3,ac3,eac3,opus,flac,dts";
         p["DirectPlayProfiles"] = Parse(R"([{"Type": "Video", "Container": "",
             "VideoCodec": "", "AudioCodec": ""}, {"Type": "Audio"}])");
       }},
      {"remux property with Opus preferred",
       [](auto& host) { host.SetInt("preferredAudioCodec", 3); },
       {{"nivra-force-remux", "1"}, {"nivra-bitrate-limit", "8000"}},
       [](Json::Value& p)
       {
         for (Json::Value& t : p["TranscodingProfiles"])
           t.removeMember("MaxAudioChannels");
         // The bitrate limit of 8000 has no effect on the document while remuxing: both bitrate
         // members keep their defaults.
         p["TranscodingProfiles"][0]["VideoCodec"] = "h264,hevc,vp9";
         p["TranscodingProfiles"][0]["AudioCodec"] = "aac,mp3,ac3,eac3";
         // Opus moves to the front of the mp4 list only; the ts list has no Opus, so the
         // preference leaves it alone.
         p["TranscodingProfiles"][1]["AudioCodec"] = "opus,aac,mp3,ac3,eac3,flac,dts";
         p["DirectPlayProfiles"] = EMPTY_ARRAY;
       }},
      {"remux setting switched off by the channel",
       [](auto& host) { host.SetBool("forceTranscode", true); },
       {{"nivra-force-remux", "no"}},
       [](Json::Value&) {}},
      {"full transcode property with a bitrate setting",
       [](auto& host) { host.SetInt("maxStreamingBitrate", 4); },
       {{"nivra-force-transcode", "on"}},
       [](Json::Value& p)
       {
         // Setting value 4 stands for 8000000 bit/s and goes into both bitrate members. The
         // transcoding entries stay at their defaults.
         p["MaxStreamingBitrate"] = 8000000;
         p["MaxStaticBitrate"] = 8000000;
         p["DirectPlayProfiles"] = EMPTY_ARRAY;
       }},
      {"full transcode wins over the remux setting",
       [](auto& host)
       {
         // As the cases here show, forceTranscode is the remux setting and forceTranscoding the
         // full one. With both on, the transcoding entries keep MaxAudioChannels and plain aac,
         // which remuxing would have changed.
         host.SetBool("forceTranscode", true);
         host.SetBool("forceTranscoding", true);
       },
       {},
       [](Json::Value& p) { p["DirectPlayProfiles"] = EMPTY_ARRAY; }},
      {"bitrate limit property",
       nullptr,
       {{"nivra-bitrate-limit", "8000"}},
       [](Json::Value& p)
       {
         // The property counts in thousands of bits per second: 8000 becomes 8000000. A limit also
         // removes direct play, without any transcode setting.
         p["MaxStreamingBitrate"] = 8000000;
         p["MaxStaticBitrate"] = 8000000;
         p["DirectPlayProfiles"] = EMPTY_ARRAY;
       }},
      {"bitrate limit 0 is unlimited",
       [](auto& host) { host.SetInt("maxStreamingBitrate", 0); },
       {{"nivra-bitrate-limit", "0"}},
       [](Json::Value&) {}},
      {"negative bitrate setting is unlimited",
       [](auto& host) { host.SetInt("maxStreamingBitrate", -1); },
       {},
       [](Json::Value&) {}},
      {"adaptive input stream asks for three segments",
       nullptr,
       {{"inputstream", "inputstream.adaptive"}},
       [](Json::Value& p)
       {
         // Must be a string, as in the default document: a JSON number 3 would not compare equal.
         for (Json::Value& t : p["TranscodingProfiles"])
           t["MinSegments"] = "3";
       }},
  };
}

class PlaybackDeviceProfileTest : public nivra::test::HostTest
{
};

TEST_F(PlaybackDeviceProfileTest, WholeDocumentForEachSettingAndChannelProperty)
{
  for (const ProfileCase& c : ProfileCases())
  {
    // Clears what the previous case set, so that the cases do not depend on their order.
    host.Reset();
    if (c.settings)
      c.settings(host);
    // Made anew after the host has the case's values, so nothing read for an earlier case can
    // carry over.
    auto settings = std::make_shared<InstanceSettings>();
    Channel channel(settings);
    channel.properties = c.channelProperties;

    // Parsed again for each case because expect edits the document in place.
    Json::Value expected = Parse(DEFAULT_PROFILE);
    c.expect(expected);
    const Json::Value actual =
        BuildDeviceProfile(*settings, ChannelOverrides::FromChannel(channel));
    EXPECT_EQ(actual, expected) << c.name << "\nactual: " << actual.toStyledString()
                                << "\nexpected: " << expected.toStyledString();
  }
}

TEST_F(PlaybackDeviceProfileTest, ChannelPropertiesBecomeOverrides)
{
  // Rows are filled by position, so the order of these members is part of the table's meaning.
  struct Case
  {
    std::map<std::string, std::string> properties;
    // Empty means the property is absent, which differs from false: an explicit "no" can switch
    // off a setting that is on. Yes words match in either case but are not trimmed, so "true "
    // counts as false.
    std::optional<bool> remux, fullTranscode, directPlay;
    // In bit/s. Leading space is skipped and digits are read up to the first other character, so
    // "12abc" gives 12 and then 12000. Negative, non-numeric and too large values all give
    // 1000000000, the default profile's bitrate.
    std::optional<int32_t> bitrate;
    std::optional<std::string> inputStream;
  };
  const Case cases[] = {
      {{}, {}, {}, {}, {}, {}},
      {{{"nivra-force-remux", "YES"},
        {"nivra-force-transcode", "On"},
        {"nivra-force-direct-play", "TRUE"}},
       true,
       true,
       true,
       {},
       {}},
      // Present but not a yes: an explicit false.
      {{{"nivra-force-remux", ""},
        {"nivra-force-transcode", "0"},
        {"nivra-force-direct-play", "true "}},
       false,
       false,
       false,
       {},
       {}},
      {{{"nivra-bitrate-limit", " 8000"}, {"inputstream", "inputstream.adaptive"}},
       {},
       {},
       {},
       8000000,
       "inputstream.adaptive"},
      {{{"nivra-bitrate-limit", "12abc"}}, {}, {}, {}, 12000, {}},
      {{{"nivra-bitrate-limit", "-5"}}, {}, {}, {}, 1000000000, {}},
      {{{"nivra-bitrate-limit", "fast"}}, {}, {}, {}, 1000000000, {}},
      // Beyond what 32-bit bit/s can hold: no limit.
      {{{"nivra-bitrate-limit", "99999999999"}}, {}, {}, {}, 1000000000, {}},
      // Names are matched exactly.
      {{{"NIVRA-FORCE-REMUX", "1"}, {"InputStream", "x"}}, {}, {}, {}, {}, {}},
  };
  for (const Case& c : cases)
  {
    // No settings are needed: the overrides checked here come from the channel's properties alone.
    Channel channel(nullptr);
    channel.properties = c.properties;
    const ChannelOverrides overrides = ChannelOverrides::FromChannel(channel);
    // Names the row by its first property in key order, so the rows with three flags show
    // nivra-force-direct-play. The empty map is handled apart because its begin() must not be
    // dereferenced.
    const std::string label =
        c.properties.empty() ? "(none)"
                             : c.properties.begin()->first + "=" + c.properties.begin()->second;
    // Compares the optionals themselves, so an absent value and an explicit false do not pass for
    // each other.
    EXPECT_EQ(overrides.forceRemux, c.remux) << label;
    EXPECT_EQ(overrides.forceFullTranscode, c.fullTranscode) << label;
    EXPECT_EQ(overrides.forceDirectPlay, c.directPlay) << label;
    EXPECT_EQ(overrides.bitrateLimit, c.bitrate) << label;
    EXPECT_EQ(overrides.inputStreamAddon, c.inputStream) << label;
  }
}

} // namespace
