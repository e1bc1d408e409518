// SPDX-License-Identifier: GPL-2.0-or-later
#include "ServerAnswers.h"

#include "ReferencePlaylist.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <vector>

namespace nivra::bench
{
namespace
{

// Builds the channel and programme answers as JsonCpp trees and writes each as one line of text.
// Ids are hashes of a seed, which is the item's index plus an offset of its own for each kind of
// object, so they repeat from run to run while the kinds draw on separate seed ranges. Remainders
// of the index decide which optional fields an item gets, and dates count from a fixed day, so
// neither clock nor random source affects the result.
const char* const SERVER_ID = "4d2a7c3f9b8e41a6a0f5c2d7e9b31f68";
const char* const PROGRAMME_GENRES[] = {"News", "Drama", "Documentary", "Sport", "Comedy", "Kids"};

// The SplitMix64 step. Unsigned overflow wraps by definition, and each operation can be undone, so
// two different seeds never give the same value. Without the first addition, seed 0 would stay 0.
unsigned long long Mix(unsigned long long value)
{
  value += 0x9e3779b97f4a7c15ULL;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
  return value ^ (value >> 31);
}

Json::Value UserData(const std::string& key, const std::string& itemId)
{
  Json::Value data;
  data["PlaybackPositionTicks"] = 0;
  data["PlayCount"] = 0;
  data["IsFavorite"] = false;
  data["Played"] = false;
  data["Key"] = key;
  data["ItemId"] = itemId;
  return data;
}

// "2025-03-01T18:30:00.0000000Z" for minutes after 2025-03-01 00:00 UTC.
std::string ServerDate(int minutes)
{
  const time_t time = 1740787200 + static_cast<time_t>(minutes) * 60;
  // strftime has no conversion for fractions of a second, so the seven zeros are literal text.
  // Minutes may be negative: -7200 is five days earlier, 2025-02-24.
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[40];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S.0000000Z", &utc);
  return text;
}

// JsonCpp keeps object members sorted by name, so the order in which the generators assign fields
// does not change the text. The empty indentation also removes the line breaks.
std::string Compact(const Json::Value& value)
{
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

} // namespace

std::string ServerId(unsigned long long seed)
{
  char text[33];
  // Two zero-padded halves of 16 digits fill the buffer exactly, with one byte left for the
  // terminator.
  std::snprintf(text, sizeof(text), "%016llx%016llx", Mix(seed), Mix(seed ^ 0x5bd1e995ULL));
  return text;
}

std::string GenerateChannelsAnswer(int channels, int playlistStride)
{
  std::vector<std::pair<std::string, int>> names; // name, index
  // The index travels with the name because sorting moves the entries, while id, number and flags
  // must still follow the original index. With a stride of 5, channel 2 is "CA Kids 10" and has
  // number "3", wherever it is sorted.
  for (int i = 0; i < channels; ++i)
    names.emplace_back(ReferencePlaylistName(i * playlistStride), i);
  std::sort(names.begin(), names.end());

  Json::Value answer;
  Json::Value& items = answer["Items"] = Json::Value(Json::arrayValue);
  for (const auto& [name, i] : names)
  {
    const std::string id = ServerId(static_cast<unsigned long long>(i));
    const bool radio = i % 20 == 19;
    Json::Value item;
    item["Name"] = name;
    item["ServerId"] = SERVER_ID;
    item["Id"] = id;
    item["ChannelId"] = Json::Value();
    // Channel 3 becomes "4.1" and channel 13 "14.1", so a reader of the answer also meets numbers
    // that are not plain integers.
    const std::string number = std::to_string(i + 1) + (i % 10 == 3 ? ".1" : "");
    item["Number"] = number;
    item["ChannelNumber"] = number;
    item["IsFolder"] = false;
    item["Type"] = "TvChannel";
    item["UserData"] = UserData("TvChannel-" + name, id);
    item["ImageTags"] = Json::Value(Json::objectValue);
    item["BackdropImageTags"] = Json::Value(Json::arrayValue);
    item["ImageBlurHashes"] = Json::Value(Json::objectValue);
    // Every tenth channel, starting with 7, has no picture and keeps the two empty objects set
    // above. For the others the blur hash is stored under the image tag, so both places must use
    // the same tag.
    if (i % 10 != 7)
    {
      const std::string tag = ServerId(static_cast<unsigned long long>(i) + 1000000);
      item["ImageTags"]["Primary"] = tag;
      item["ImageBlurHashes"]["Primary"][tag] = "WQF~A.%MIUt7%Mj[~qofRjofRjofxuayWBj[of";
    }
    item["LocationType"] = "Remote";
    item["MediaType"] = radio ? "Audio" : "Video";
    item["ChannelType"] = radio ? "Radio" : "TV";
    if (!radio && i % 2 == 0)
    {
      const std::string programmeId = ServerId(static_cast<unsigned long long>(i) + 2000000);
      Json::Value current;
      current["Name"] = "Programme " + std::to_string(i);
      current["ServerId"] = SERVER_ID;
      current["Id"] = programmeId;
      current["ChannelId"] = id;
      // Ticks are 100 ns each, so this is 1800 seconds, matching the 30 minutes between the start
      // at minute 1080 (18:00) and the end at 1110 (18:30).
      current["RunTimeTicks"] = Json::Int64(18000000000LL);
      current["Type"] = "Program";
      current["UserData"] = UserData(programmeId, programmeId);
      current["ImageTags"] = Json::Value(Json::objectValue);
      current["BackdropImageTags"] = Json::Value(Json::arrayValue);
      current["ImageBlurHashes"] = Json::Value(Json::objectValue);
      current["MediaType"] = "Unknown";
      current["EndDate"] = ServerDate(1110);
      current["StartDate"] = ServerDate(1080);
      if (i % 4 == 0)
        current["IsLive"] = true;
      if (i % 8 == 0)
        current["IsNews"] = true;
      item["CurrentProgram"] = current;
    }
    items.append(item);
  }
  answer["TotalRecordCount"] = channels;
  answer["StartIndex"] = 0;
  return Compact(answer);
}

std::string GenerateProgramsAnswer(const std::string& channelId, int programmes)
{
  Json::Value answer;
  Json::Value& items = answer["Items"] = Json::Value(Json::arrayValue);
  for (int i = 0; i < programmes; ++i)
  {
    const std::string id = ServerId(static_cast<unsigned long long>(i) + 3000000);
    const bool series = i % 3 != 0;
    Json::Value item;
    // The division by 6 lets neighbours share a title: programmes 1, 2, 4 and 5 are all "Harbour
    // Lights 0", while 0 and 3 are "The Long Crossing 0".
    item["Name"] = (series ? "Harbour Lights " : "The Long Crossing ") + std::to_string(i / 6);
    item["ServerId"] = SERVER_ID;
    item["Id"] = id;
    // Only multiples of 5 get here, so the premiere lies 0, 5, 10 and so on up to 35 days before
    // the first day.
    if (i % 5 == 0)
      item["PremiereDate"] = ServerDate(-1440 * (i % 40));
    item["OfficialRating"] = i % 2 ? "12" : "15";
    item["ChannelId"] = channelId;
    item["ChannelName"] = "Northwind One HD";
    item["Overview"] = "Maggie uncovers a secret that threatens the whole village, while the "
                       "ferry captain must choose between her crew and her cargo. Part " +
                       std::to_string(i) + ".";
    item["RunTimeTicks"] = Json::Int64(18000000000LL);
    item["ProductionYear"] = 1990 + i % 36;
    item["ChannelNumber"] = "101";
    if (series)
    {
      item["IndexNumber"] = i % 12 + 1;
      item["ParentIndexNumber"] = i % 5 + 1;
    }
    item["Type"] = "Program";
    item["Genres"] = Json::Value(Json::arrayValue);
    item["Genres"].append(PROGRAMME_GENRES[i % std::size(PROGRAMME_GENRES)]);
    // The second genre is the next one in the table, wrapping at its end, so it always differs
    // from the first: programme 4 has Comedy and Kids.
    if (i % 4 == 0)
      item["Genres"].append(PROGRAMME_GENRES[(i + 1) % std::size(PROGRAMME_GENRES)]);
    item["UserData"] = UserData(id, id);
    item["ImageTags"] = Json::Value(Json::objectValue);
    if (i % 2 == 0)
      item["ImageTags"]["Primary"] = ServerId(static_cast<unsigned long long>(i) + 4000000);
    item["BackdropImageTags"] = Json::Value(Json::arrayValue);
    item["ImageBlurHashes"] = Json::Value(Json::objectValue);
    item["MediaType"] = "Video";
    // Each programme ends where the next one starts, leaving no gaps: programme 2 runs from 01:00
    // to 01:30.
    item["EndDate"] = ServerDate(i * 30 + 30);
    item["StartDate"] = ServerDate(i * 30);
    if (series)
    {
      item["EpisodeTitle"] = "The Lighthouse Keeper " + std::to_string(i);
      item["IsSeries"] = true;
    }
    else if (i % 2 == 1)
    {
      // Reached by odd multiples of 3 only: programme 3 is flagged as a movie, while 6 carries
      // neither the series nor the movie flag.
      item["IsMovie"] = true;
    }
    if (i % 7 == 0)
      item["IsNew"] = true;
    if (i % 11 == 0)
      item["IsPremiere"] = true;
    if (i % 13 == 0)
    {
      item["Status"] = "New";
      item["TimerId"] = ServerId(static_cast<unsigned long long>(i) + 5000000);
    }
    items.append(item);
  }
  answer["TotalRecordCount"] = programmes;
  answer["StartIndex"] = 0;
  return Compact(answer);
}

} // namespace nivra::bench
