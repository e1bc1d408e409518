// SPDX-License-Identifier: GPL-2.0-or-later
#include "playback/DeviceProfile.h"

#include "utilities/InputStreams.h"

#include "settings/InstanceSettings.h"

#include <array>
#include <set>
#include <sstream>
#include <vector>

namespace orvane::playback
{
namespace
{

using CodecSet = std::set<std::string>;

// Builds the JSON device profile that tells the server what may be played directly, what to
// transcode to and within which limits. BuildDeviceProfile first boils the instance settings and
// the channel's overrides down to a PlayMode, then derives the audio and video codec lists from
// the settings and that mode, and last renders each section from these. The tables at the top are
// constant and no state is kept between calls, so the result depends on the settings and overrides
// alone.
const CodecSet MP4_AUDIO = {"aac", "ac3", "eac3", "mp3", "alac", "flac", "opus", "dts", "truehd"};
// Narrower than the MP4 list. Both only filter the lists offered in remux mode.
const CodecSet TS_AUDIO = {"aac", "ac3", "eac3", "mp3"};
const CodecSet COPY_VIDEO = {"h264", "hevc", "vp9"};
// Serves both as the filter for the user's HDR setting and as the full set of types for hevc and
// av1. Names are compared as exact text, and the set's sorted order decides their order in the
// conditions.
const CodecSet HDR_RANGE_TYPES = {"HDR10",
                                  "HLG",
                                  "HDR10Plus",
                                  "DOVI",
                                  "DOVIWithHDR10",
                                  "DOVIWithHLG",
                                  "DOVIWithSDR",
                                  "DOVIWithEL",
                                  "DOVIWithHDR10Plus",
                                  "DOVIWithELHDR10Plus"};
// VP9 has no DOVI types here, so a user who allows these three gets no range limit for it.
const CodecSet VP9_RANGE_TYPES = {"HDR10", "HLG", "HDR10Plus"};

// The position is the value of the bitrate setting, so inserting or reordering entries changes
// what stored settings mean.
constexpr std::array<int32_t, 15> BITRATES_KBITS = {1000,  2000,  3000,  5000,   8000,
                                                    10000, 15000, 20000, 25000,  30000,
                                                    40000, 60000, 80000, 100000, 120000};
// Indexed by the value of the resolution setting, so the order matters here too.
constexpr std::array<int, 5> MAX_WIDTHS = {854, 1280, 1920, 2560, 3840};
// Direct play without force needs a bitrate of at least this value; the unlimited value in
// ChannelOverrides.cpp must therefore stay the same.
constexpr int32_t UNLIMITED_BITRATE = 1000000000;
const char* const SUBTITLE_FORMATS[] = {"srt", "ass",    "sub",    "ssa",
                                        "smi", "pgssub", "dvdsub", "pgs"};

// Keeps empty tokens. std::getline yields no last token after a trailing comma, so that one is
// added by hand: "a,b," gives "a", "b" and "", while an empty text gives no tokens.
std::vector<std::string> Split(const std::string& text)
{
  std::vector<std::string> tokens;
  std::string token;
  std::istringstream stream(text);
  while (std::getline(stream, token, ','))
    tokens.push_back(token);
  if (!text.empty() && text.back() == ',')
    tokens.emplace_back();
  return tokens;
}

std::string Join(const std::vector<std::string>& tokens)
{
  std::string joined;
  for (size_t i = 0; i < tokens.size(); ++i)
    joined += (i == 0 ? "" : ",") + tokens[i];
  return joined;
}

// The preferred codec (or else the list's first supported one) followed by the list's other
// supported codecs; "" when the list has none.
std::string PickSupportedCodecs(const std::string& list, const std::string& preferred,
                                const CodecSet& supported)
{
  std::vector<std::string> tokens;
  for (const auto& token : Split(list))
    if (!token.empty())
      tokens.push_back(token);

  // A supported preferred codec leads even if the list does not name it. With "dts,mp2,aac" and
  // MP4_AUDIO, preferring "aac" gives "aac,dts"; a preferred codec outside the set gives
  // "dts,aac".
  std::string first = supported.count(preferred) ? preferred : "";
  for (size_t i = 0; first.empty() && i < tokens.size(); ++i)
    if (supported.count(tokens[i]))
      first = tokens[i];
  if (first.empty())
    return "";

  std::vector<std::string> picked = {first};
  for (const auto& token : tokens)
    if (supported.count(token) && token != first)
      picked.push_back(token);
  return Join(picked);
}

Json::Value Condition(const char* condition, const char* property, const std::string& value)
{
  Json::Value entry;
  entry["Condition"] = condition;
  entry["Property"] = property;
  entry["Value"] = value;
  return entry;
}

// With an empty codec the "Codec" member is left out, so that the condition is not tied to one
// codec.
Json::Value VideoCodecProfile(const std::string& codec, Json::Value condition)
{
  Json::Value profile;
  profile["Type"] = "Video";
  if (!codec.empty())
    profile["Codec"] = codec;
  profile["Conditions"].append(std::move(condition));
  return profile;
}

// Limits a codec's HDR range types to the allowed ones, unless all of its types are allowed.
void AddVideoRangeTypeProfile(Json::Value& codecProfiles, const std::string& codec,
                              const CodecSet& codecTypes, bool addDoviInvalid, bool enabled,
                              const CodecSet& allowed)
{
  if (!enabled || codecTypes.empty())
    return;
  // For hevc and av1 this takes all ten types, for vp9 its three. When it holds, no condition is
  // needed and none is added.
  bool allAllowed = true;
  for (const auto& type : codecTypes)
    allAllowed = allAllowed && allowed.count(type);
  if (allAllowed)
    return;

  // SDR is in the list whatever the user allows. With HDR10 and HLG allowed, hevc gets
  // "SDR|HDR10|HLG|DOVIInvalid" and vp9 "SDR|HDR10|HLG".
  std::string value = "SDR";
  for (const auto& type : HDR_RANGE_TYPES)
    if (codecTypes.count(type) && allowed.count(type))
      value += "|" + type;
  if (addDoviInvalid && allowed.count("HDR10"))
    value += "|DOVIInvalid";
  Json::Value condition = Condition("EqualsAny", "VideoRangeType", value);
  // The bit depth and profile conditions in CodecProfiles leave this member unset; only the range
  // types and the width are marked as not required.
  condition["IsRequired"] = false;
  codecProfiles.append(VideoCodecProfile(codec, std::move(condition)));
}

// Zero and unknown settings both give h264, so the result is never empty.
std::string PreferredVideoCodecName(int setting)
{
  switch (setting)
  {
  case 1:
    return "hevc";
  case 2:
    return "av1";
  default:
    return "h264";
  }
}

Json::Value TranscodingProfile(const char* container, const std::string& audioCodec,
                               const std::string& videoCodec, bool remuxMode,
                               const std::string& maxAudioChannels, const std::string& minSegments)
{
  Json::Value profile;
  profile["Container"] = container;
  profile["Type"] = "Video";
  profile["AudioCodec"] = audioCodec;
  profile["VideoCodec"] = videoCodec;
  profile["Context"] = "Streaming";
  profile["Protocol"] = "hls";
  // In remux mode the audio is meant to be copied, so no channel limit is stated.
  if (!remuxMode)
    profile["MaxAudioChannels"] = maxAudioChannels;
  profile["MinSegments"] = minSegments;
  profile["BreakOnNonKeyFrames"] = true;
  return profile;
}

// How the server may play: what the settings and the channel's overrides force.
struct PlayMode
{
  bool remux = false;
  bool fullTranscode = false;
  bool remuxMode = false; // streams copied into a new container, not transcoded
  bool directPlayForced = false;
  int32_t bitrate = UNLIMITED_BITRATE;
};

// Each override replaces its setting in both directions, so a channel can also switch off what the
// instance forces. Full transcoding wins over remuxing: with both on, remuxMode is false and the
// bitrate limit applies.
PlayMode PlayModeOf(const settings::InstanceSettings& settings, const ChannelOverrides& overrides)
{
  PlayMode mode;
  // The two getters differ by little: GetForceTranscode feeds the remux switch,
  // GetForceTranscoding the full transcode.
  mode.remux = overrides.forceRemux.value_or(settings.GetForceTranscode());
  mode.fullTranscode = overrides.forceFullTranscode.value_or(settings.GetForceTranscoding());
  mode.remuxMode = mode.remux && !mode.fullTranscode;
  mode.directPlayForced = overrides.forceDirectPlay.value_or(false);
  // Forced direct play and remuxing leave the stream as it is, so a limit from the channel or the
  // instance is ignored and the bitrate stays unlimited.
  if (!mode.directPlayForced && !mode.remuxMode)
    mode.bitrate =
        overrides.bitrateLimit.value_or(MaxBitrateForSetting(settings.GetMaxStreamingBitrate()));
  return mode;
}

// The audio codec lists: played directly, and transcoded into MP4 and into TS.
struct AudioCodecs
{
  std::string direct;
  std::string mp4;
  std::string ts;
};

// For the preferred codec "opus" and the list "aac,opus,flac", direct is "opus,aac,flac". In remux
// mode mp4 is the same list and ts is "aac"; otherwise mp4 is "opus" alone and ts "aac" alone.
AudioCodecs AudioCodecsOf(const settings::InstanceSettings& settings, bool remuxMode)
{
  const std::string preferred = settings.GetPreferredAudioCodecName();
  // The TS container carries no Opus.
  const std::string tsPreferred = preferred == "opus" ? "aac" : preferred;
  const std::string codecs = settings.GetDirectPlayAudioCodecs();
  AudioCodecs audio;
  // The preferred codec leads even if the user's list lacks it, and the loop skips it so that it
  // is not listed twice.
  audio.direct = preferred;
  for (const auto& token : Split(codecs))
    if (token != preferred)
      audio.direct += "," + token;
  // Only remuxing offers several codecs, since more of them let more streams be copied. Otherwise,
  // or when nothing in the list fits the container, the preferred codec stands alone.
  audio.mp4 = remuxMode ? PickSupportedCodecs(codecs, preferred, MP4_AUDIO) : "";
  if (audio.mp4.empty())
    audio.mp4 = preferred;
  audio.ts = remuxMode ? PickSupportedCodecs(codecs, tsPreferred, TS_AUDIO) : "";
  if (audio.ts.empty())
    audio.ts = tsPreferred;
  return audio;
}

// The video codecs the user's device plays, and the lists made of them: played directly, and
// transcoded into TS.
struct VideoCodecs
{
  // The names as the user's setting has them, including "h264_10bit" and "hevc_rext"; being a set,
  // it drops duplicates and sorts the rest.
  CodecSet set;
  bool h264 = false;
  bool h264TenBit = false;
  bool hevc = false;
  bool hevcRext = false;
  std::string preferred;
  std::string direct;
  std::string ts;

  // Either hevc name is enough here; CodecProfiles is where the difference between them counts.
  bool HevcAllowed() const { return hevc || hevcRext; }
};

// The codecs of the set in the server's order: h264 and hevc (of any profile) first.
std::vector<std::string> BaseVideoCodecs(const VideoCodecs& video)
{
  // The names "h264_10bit" and "hevc_rext" exist only in the settings and are folded into their
  // base codec. The set av1, h264_10bit, hevc_rext, vp9 becomes h264, hevc, av1, vp9.
  std::vector<std::string> base;
  if (video.h264 || video.h264TenBit)
    base.push_back("h264");
  if (video.HevcAllowed())
    base.push_back("hevc");
  for (const auto& codec : video.set)
    if (codec != "h264" && codec != "h264_10bit" && codec != "hevc" && codec != "hevc_rext")
      base.push_back(codec);
  return base;
}

// TS carries no AV1: its list starts with the preferred codec, or hevc in AV1's place.
std::string TsVideoCodecs(const VideoCodecs& video, const std::vector<std::string>& base,
                          bool remuxMode)
{
  const std::string first =
      video.preferred == "av1" && video.HevcAllowed() ? "hevc" : video.preferred;
  std::vector<std::string> tokens;
  // The first codec is still "av1" when AV1 is preferred and hevc is not allowed. It is then left
  // out, and the list starts with the first other codec of the base.
  if (first != "av1")
    tokens.push_back(first);
  for (const auto& codec : base)
    if (codec != first && codec != "av1")
      tokens.push_back(codec);
  const std::string ts = Join(tokens);
  // Remuxing narrows the list to what COPY_VIDEO names, but if that leaves nothing the unfiltered
  // list is used.
  const std::string copied = remuxMode ? PickSupportedCodecs(ts, first, COPY_VIDEO) : "";
  return copied.empty() ? ts : copied;
}

VideoCodecs VideoCodecsOf(const settings::InstanceSettings& settings, bool remuxMode)
{
  VideoCodecs video;
  const std::vector<std::string> tokens = Split(settings.GetDirectPlayVideoCodecs());
  video.set = CodecSet(tokens.begin(), tokens.end());
  // These flags and the preferred codec have to be set before BaseVideoCodecs and TsVideoCodecs
  // run, as both read them from the half-filled struct.
  video.h264 = video.set.count("h264");
  video.h264TenBit = video.set.count("h264_10bit");
  video.hevc = video.set.count("hevc");
  video.hevcRext = video.set.count("hevc_rext");
  video.preferred = PreferredVideoCodecName(settings.GetPreferredVideoCodec());

  const std::vector<std::string> base = BaseVideoCodecs(video);
  video.direct = Join(base);
  // The preferred codec is added at the end if the user's list lacks it: "vp9" with hevc preferred
  // becomes "vp9,hevc".
  if (video.direct.find(video.preferred) == std::string::npos)
    video.direct += (video.direct.empty() ? "" : ",") + video.preferred;
  video.ts = TsVideoCodecs(video, base, remuxMode);
  return video;
}

// The HLS profiles the server transcodes to, the one of the preferred codec first.
Json::Value TranscodingProfiles(const settings::InstanceSettings& settings,
                                const ChannelOverrides& overrides, const PlayMode& mode,
                                const AudioCodecs& audio, const VideoCodecs& video)
{
  // Only the channel's own "inputstream" property is looked at; a channel without one gets a
  // minimum of 1 segment.
  const std::string minSegments =
      overrides.inputStreamAddon.value_or("") == utilities::inputstreams::ADAPTIVE ? "3" : "1";
  const std::string maxAudioChannels = std::to_string(settings.GetMaxAudioChannels());
  Json::Value tsProfile =
      TranscodingProfile("ts", audio.ts, video.ts, mode.remuxMode, maxAudioChannels, minSegments);
  // Offers AV1 alone, the codec that the TS list leaves out, so the two profiles never compete for
  // the same video codec.
  Json::Value mp4Profile =
      TranscodingProfile("mp4", audio.mp4, "av1", mode.remuxMode, maxAudioChannels, minSegments);
  Json::Value transcoding(Json::arrayValue);
  const bool av1First = video.preferred == "av1";
  transcoding.append(av1First ? mp4Profile : tsProfile);
  transcoding.append(av1First ? tsProfile : mp4Profile);
  return transcoding;
}

// Everything when direct play is forced; the device's codecs when nothing limits the stream;
// otherwise nothing.
Json::Value DirectPlayProfiles(const PlayMode& mode, const AudioCodecs& audio,
                               const VideoCodecs& video)
{
  // Stays empty, and so offers no direct play, as soon as remuxing, full transcoding or a bitrate
  // limit applies. A limit of 8000000 is below UNLIMITED_BITRATE and is enough for that, unless
  // direct play is forced, which is tested first.
  Json::Value directPlay(Json::arrayValue);
  Json::Value videoEntry;
  videoEntry["Type"] = "Video";
  if (mode.directPlayForced)
  {
    videoEntry["Container"] = "";
    videoEntry["VideoCodec"] = "";
    videoEntry["AudioCodec"] = "";
  }
  else if (!mode.remux && !mode.fullTranscode && mode.bitrate >= UNLIMITED_BITRATE &&
           !video.direct.empty())
  {
    videoEntry["VideoCodec"] = video.direct;
    videoEntry["AudioCodec"] = audio.direct;
  }
  else
    return directPlay;
  // Carries no codec list, so music is not narrowed to the codecs chosen for video.
  Json::Value audioEntry;
  audioEntry["Type"] = "Audio";
  directPlay.append(videoEntry);
  directPlay.append(audioEntry);
  return directPlay;
}

// The limits of the device's codecs: bit depth, profiles, HDR types and the largest width.
Json::Value CodecProfiles(const settings::InstanceSettings& settings, const VideoCodecs& video,
                          bool directPlayForced)
{
  Json::Value codecProfiles(Json::arrayValue);
  // Plain h264 without the 10 bit name is held to 8 bits. If the setting has the 10 bit name, with
  // or without the plain one, no limit is added; hevc and "hevc_rext" work the same way below.
  if (video.h264 && !video.h264TenBit)
    codecProfiles.append(
        VideoCodecProfile("h264", Condition("LessThanEqual", "VideoBitDepth", "8")));
  if (video.hevc && !video.hevcRext)
    codecProfiles.append(
        VideoCodecProfile("hevc", Condition("EqualsAny", "VideoProfile", "main|main 10")));
  // Forced direct play still keeps the bit depth and profile limits above, but drops the HDR and
  // width limits.
  if (directPlayForced)
    return codecProfiles;

  CodecSet allowedHdr;
  // Names not in the table are dropped without notice. If none remain, each enabled codec is
  // limited to "SDR".
  for (const auto& type : Split(settings.GetAllowedHdrTypes()))
    if (HDR_RANGE_TYPES.count(type))
      allowedHdr.insert(type);
  AddVideoRangeTypeProfile(codecProfiles, "hevc", HDR_RANGE_TYPES, true, video.HevcAllowed(),
                           allowedHdr);
  AddVideoRangeTypeProfile(codecProfiles, "av1", HDR_RANGE_TYPES, true, video.set.count("av1"),
                           allowedHdr);
  AddVideoRangeTypeProfile(codecProfiles, "vp9", VP9_RANGE_TYPES, false, video.set.count("vp9"),
                           allowedHdr);
  // The cast turns a negative setting into a huge number, so one test rejects both ends and no
  // width limit is added. Setting 2 gives a width of at most 1920.
  const auto resolution = static_cast<unsigned int>(settings.GetMaxResolution());
  if (resolution < MAX_WIDTHS.size())
  {
    Json::Value condition =
        Condition("LessThanEqual", "Width", std::to_string(MAX_WIDTHS[resolution]));
    condition["IsRequired"] = false;
    // The empty codec name makes the width limit hold for video of any codec.
    codecProfiles.append(VideoCodecProfile("", std::move(condition)));
  }
  return codecProfiles;
}

Json::Value SubtitleProfiles()
{
  // Every format is listed with both methods, "Embed" before "External", which makes 16 entries
  // for the eight formats.
  Json::Value subtitles(Json::arrayValue);
  for (const char* format : SUBTITLE_FORMATS)
    for (const char* method : {"Embed", "External"})
    {
      Json::Value entry;
      entry["Format"] = format;
      entry["Method"] = method;
      subtitles.append(entry);
    }
  return subtitles;
}

} // namespace

int32_t MaxBitrateForSetting(int index)
{
  // As an unsigned number a negative index is out of range as well. Index 4 gives 8000 * 1000 =
  // 8000000 bit/s, while -1 and 15 give the unlimited value. The largest entry makes 120000000,
  // which fits into 32 bits.
  const auto position = static_cast<unsigned int>(index);
  return position < BITRATES_KBITS.size() ? BITRATES_KBITS[position] * 1000 : UNLIMITED_BITRATE;
}

Json::Value BuildDeviceProfile(const settings::InstanceSettings& settings,
                               const ChannelOverrides& overrides)
{
  // The mode comes first because the codec lists depend on its remuxMode: they hold several
  // copyable codecs when remuxing and fewer audio codecs otherwise.
  const PlayMode mode = PlayModeOf(settings, overrides);
  const AudioCodecs audio = AudioCodecsOf(settings, mode.remuxMode);
  const VideoCodecs video = VideoCodecsOf(settings, mode.remuxMode);

  Json::Value profile;
  profile["Name"] = "Kodi";
  // Streaming and static bitrate share one figure, already in bit/s.
  profile["MaxStreamingBitrate"] = mode.bitrate;
  profile["MaxStaticBitrate"] = mode.bitrate;
  profile["MusicStreamingTranscodingBitrate"] = 1280000;
  profile["TimelineOffsetSeconds"] = 5;
  profile["TranscodingProfiles"] = TranscodingProfiles(settings, overrides, mode, audio, video);
  profile["DirectPlayProfiles"] = DirectPlayProfiles(mode, audio, video);
  profile["CodecProfiles"] = CodecProfiles(settings, video, mode.directPlayForced);
  profile["SubtitleProfiles"] = SubtitleProfiles();
  // Set as empty arrays on purpose of type: a default Json::Value would be written as null.
  profile["ResponseProfiles"] = Json::Value(Json::arrayValue);
  profile["ContainerProfiles"] = Json::Value(Json::arrayValue);
  return profile;
}

} // namespace orvane::playback
