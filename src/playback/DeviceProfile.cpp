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

const CodecSet MP4_AUDIO = {"aac", "ac3", "eac3", "mp3", "alac", "flac", "opus", "dts", "truehd"};
const CodecSet TS_AUDIO = {"aac", "ac3", "eac3", "mp3"};
const CodecSet COPY_VIDEO = {"h264", "hevc", "vp9"};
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
const CodecSet VP9_RANGE_TYPES = {"HDR10", "HLG", "HDR10Plus"};

constexpr std::array<int32_t, 15> BITRATES_KBITS = {1000,  2000,  3000,  5000,   8000,
                                                    10000, 15000, 20000, 25000,  30000,
                                                    40000, 60000, 80000, 100000, 120000};
constexpr std::array<int, 5> MAX_WIDTHS = {854, 1280, 1920, 2560, 3840};
constexpr int32_t UNLIMITED_BITRATE = 1000000000;
const char* const SUBTITLE_FORMATS[] = {"srt", "ass",    "sub",    "ssa",
                                        "smi", "pgssub", "dvdsub", "pgs"};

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
  bool allAllowed = true;
  for (const auto& type : codecTypes)
    allAllowed = allAllowed && allowed.count(type);
  if (allAllowed)
    return;

  std::string value = "SDR";
  for (const auto& type : HDR_RANGE_TYPES)
    if (codecTypes.count(type) && allowed.count(type))
      value += "|" + type;
  if (addDoviInvalid && allowed.count("HDR10"))
    value += "|DOVIInvalid";
  Json::Value condition = Condition("EqualsAny", "VideoRangeType", value);
  condition["IsRequired"] = false;
  codecProfiles.append(VideoCodecProfile(codec, std::move(condition)));
}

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
  if (!remuxMode)
    profile["MaxAudioChannels"] = maxAudioChannels;
  profile["MinSegments"] = minSegments;
  profile["BreakOnNonKeyFrames"] = true;
  return profile;
}

} // namespace

int32_t MaxBitrateForSetting(int index)
{
  const auto position = static_cast<unsigned int>(index);
  return position < BITRATES_KBITS.size() ? BITRATES_KBITS[position] * 1000 : UNLIMITED_BITRATE;
}

Json::Value BuildDeviceProfile(const settings::InstanceSettings& settings,
                               const ChannelOverrides& overrides)
{
  const std::string videoPreferred = PreferredVideoCodecName(settings.GetPreferredVideoCodec());
  const std::string audioPreferred = settings.GetPreferredAudioCodecName();
  // The TS container carries no Opus.
  const std::string tsAudioPreferred = audioPreferred == "opus" ? "aac" : audioPreferred;

  const bool remux = overrides.forceRemux.value_or(settings.GetForceTranscode());
  const bool fullTranscode = overrides.forceFullTranscode.value_or(settings.GetForceTranscoding());
  const bool remuxMode = remux && !fullTranscode;
  const bool directPlayForced = overrides.forceDirectPlay.value_or(false);

  int32_t bitrate = MaxBitrateForSetting(settings.GetMaxStreamingBitrate());
  if (directPlayForced || remuxMode)
    bitrate = UNLIMITED_BITRATE;
  else if (overrides.bitrateLimit)
    bitrate = *overrides.bitrateLimit;

  const std::string audioCodecs = settings.GetDirectPlayAudioCodecs();
  std::string directAudio = audioPreferred;
  for (const auto& token : Split(audioCodecs))
    if (token != audioPreferred)
      directAudio += "," + token;
  std::string mp4Audio =
      remuxMode ? PickSupportedCodecs(audioCodecs, audioPreferred, MP4_AUDIO) : "";
  if (mp4Audio.empty())
    mp4Audio = audioPreferred;
  std::string tsAudio =
      remuxMode ? PickSupportedCodecs(audioCodecs, tsAudioPreferred, TS_AUDIO) : "";
  if (tsAudio.empty())
    tsAudio = tsAudioPreferred;

  const std::vector<std::string> videoTokens = Split(settings.GetDirectPlayVideoCodecs());
  const CodecSet videoSet(videoTokens.begin(), videoTokens.end());
  const bool h264 = videoSet.count("h264");
  const bool h264TenBit = videoSet.count("h264_10bit");
  const bool hevc = videoSet.count("hevc");
  const bool hevcRext = videoSet.count("hevc_rext");
  const bool hevcAllowed = hevc || hevcRext;

  std::vector<std::string> baseVideo;
  if (h264 || h264TenBit)
    baseVideo.push_back("h264");
  if (hevcAllowed)
    baseVideo.push_back("hevc");
  for (const auto& codec : videoSet)
    if (codec != "h264" && codec != "h264_10bit" && codec != "hevc" && codec != "hevc_rext")
      baseVideo.push_back(codec);
  const std::string baseVideoList = Join(baseVideo);
  std::string directVideo = baseVideoList;
  if (directVideo.find(videoPreferred) == std::string::npos)
    directVideo += (directVideo.empty() ? "" : ",") + videoPreferred;

  const std::string tsFirstVideo = videoPreferred == "av1" && hevcAllowed ? "hevc" : videoPreferred;
  std::vector<std::string> tsVideoTokens;
  if (tsFirstVideo != "av1")
    tsVideoTokens.push_back(tsFirstVideo);
  for (const auto& codec : baseVideo)
    if (codec != tsFirstVideo && codec != "av1")
      tsVideoTokens.push_back(codec);
  std::string tsVideo = Join(tsVideoTokens);
  if (remuxMode)
  {
    const std::string copyVideo = PickSupportedCodecs(tsVideo, tsFirstVideo, COPY_VIDEO);
    if (!copyVideo.empty())
      tsVideo = copyVideo;
  }

  const std::string minSegments =
      overrides.inputStreamAddon.value_or("") == utilities::inputstreams::ADAPTIVE ? "3" : "1";
  const std::string maxAudioChannels = std::to_string(settings.GetMaxAudioChannels());

  CodecSet allowedHdr;
  for (const auto& type : Split(settings.GetAllowedHdrTypes()))
    if (HDR_RANGE_TYPES.count(type))
      allowedHdr.insert(type);

  Json::Value profile;
  profile["Name"] = "Kodi";
  profile["MaxStreamingBitrate"] = bitrate;
  profile["MaxStaticBitrate"] = bitrate;
  profile["MusicStreamingTranscodingBitrate"] = 1280000;
  profile["TimelineOffsetSeconds"] = 5;

  Json::Value tsProfile =
      TranscodingProfile("ts", tsAudio, tsVideo, remuxMode, maxAudioChannels, minSegments);
  Json::Value mp4Profile =
      TranscodingProfile("mp4", mp4Audio, "av1", remuxMode, maxAudioChannels, minSegments);
  Json::Value& transcoding = profile["TranscodingProfiles"] = Json::Value(Json::arrayValue);
  const bool av1First = videoPreferred == "av1";
  transcoding.append(av1First ? mp4Profile : tsProfile);
  transcoding.append(av1First ? tsProfile : mp4Profile);

  Json::Value& directPlay = profile["DirectPlayProfiles"] = Json::Value(Json::arrayValue);
  Json::Value audioEntry;
  audioEntry["Type"] = "Audio";
  if (directPlayForced)
  {
    Json::Value video;
    video["Type"] = "Video";
    video["Container"] = "";
    video["VideoCodec"] = "";
    video["AudioCodec"] = "";
    directPlay.append(video);
    directPlay.append(audioEntry);
  }
  else if (!remux && !fullTranscode && bitrate >= UNLIMITED_BITRATE && !directVideo.empty())
  {
    Json::Value video;
    video["Type"] = "Video";
    video["VideoCodec"] = directVideo;
    video["AudioCodec"] = directAudio;
    directPlay.append(video);
    directPlay.append(audioEntry);
  }

  Json::Value& codecProfiles = profile["CodecProfiles"] = Json::Value(Json::arrayValue);
  if (h264 && !h264TenBit)
    codecProfiles.append(
        VideoCodecProfile("h264", Condition("LessThanEqual", "VideoBitDepth", "8")));
  if (hevc && !hevcRext)
    codecProfiles.append(
        VideoCodecProfile("hevc", Condition("EqualsAny", "VideoProfile", "main|main 10")));
  if (!directPlayForced)
  {
    AddVideoRangeTypeProfile(codecProfiles, "hevc", HDR_RANGE_TYPES, true, hevcAllowed, allowedHdr);
    AddVideoRangeTypeProfile(codecProfiles, "av1", HDR_RANGE_TYPES, true, videoSet.count("av1"),
                             allowedHdr);
    AddVideoRangeTypeProfile(codecProfiles, "vp9", VP9_RANGE_TYPES, false, videoSet.count("vp9"),
                             allowedHdr);
    const auto resolution = static_cast<unsigned int>(settings.GetMaxResolution());
    if (resolution < MAX_WIDTHS.size())
    {
      Json::Value condition =
          Condition("LessThanEqual", "Width", std::to_string(MAX_WIDTHS[resolution]));
      condition["IsRequired"] = false;
      codecProfiles.append(VideoCodecProfile("", std::move(condition)));
    }
  }

  Json::Value& subtitles = profile["SubtitleProfiles"] = Json::Value(Json::arrayValue);
  for (const char* format : SUBTITLE_FORMATS)
    for (const char* method : {"Embed", "External"})
    {
      Json::Value entry;
      entry["Format"] = format;
      entry["Method"] = method;
      subtitles.append(entry);
    }
  profile["ResponseProfiles"] = Json::Value(Json::arrayValue);
  profile["ContainerProfiles"] = Json::Value(Json::arrayValue);
  return profile;
}

} // namespace orvane::playback
