// SPDX-License-Identifier: GPL-2.0-or-later
#include "ReferencePlaylist.h"

#include <cstring>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace nivra::bench
{
namespace
{

// Derives playlist entries from their index alone, using remainders to pick country, genre and
// optional lines, so a given index has the same name in every playlist. PlaylistFile puts such a
// text on disk for as long as the object lives, and CountLines scans a text in memory.
const char* const COUNTRIES[] = {"UK", "DE", "FR", "IT", "ES", "NL",
                                 "PL", "PT", "SE", "US", "CA", "AU"};
const char* const GENRES[] = {"News",  "Sport",       "Movies", "Kids",
                              "Music", "Documentary", "Series", "Comedy"};
const char* const CATCHUP_ATTRIBUTES[] = {
    R"( catchup="flussonic" catchup-days="7")",
    R"( catchup="append" catchup-days="3" catchup-source="?utc={utc}&lutc={lutc}")",
    R"( catchup="xc" catchup-days="5")",
    R"( timeshift="2")",
};

} // namespace

std::string ReferencePlaylistName(int index)
{
  // Index 37 gives "DE Music 37 HD": 37 % 12 is 1, 37 / 3 is 12 and 12 % 8 is 4, and odd indexes
  // end in " HD".
  return std::string(COUNTRIES[index % std::size(COUNTRIES)]) + " " +
         GENRES[(index / 3) % std::size(GENRES)] + " " + std::to_string(index) +
         (index % 2 ? " HD" : "");
}

std::string GenerateReferencePlaylist(int entries)
{
  std::string text = "#EXTM3U x-tvg-url=\"http://127.0.0.1:8096/guide.xml.gz\"\n";
  for (int i = 0; i < entries; ++i)
  {
    const std::string country = COUNTRIES[i % std::size(COUNTRIES)];
    const std::string genre = GENRES[(i / 3) % std::size(GENRES)];
    const std::string number = std::to_string(i);
    const std::string name = ReferencePlaylistName(i);
    const std::string slug = genre + number;

    if (i % 50 == 0)
      text += "#EXTGRP:" + country + "\n";
    text += "#EXTINF:-1 tvg-id=\"" + slug + "." + country + "\" tvg-name=\"" + name +
            "\" tvg-logo=\"http://127.0.0.1:8096/images/logos/" + country + "/" + slug +
            ".png\" group-title=\"" + country + " " + genre + (i % 3 == 0 ? ";" + genre : "") +
            "\"";
    // Dividing by 3 makes successive catch-up entries step through the table: entries 1, 4, 7 and
    // 10 take one form each, and 13 starts again with the first.
    if (i % 3 == 1)
      text += CATCHUP_ATTRIBUTES[(i / 3) % std::size(CATCHUP_ATTRIBUTES)];
    text += "," + name + "\n";
    if (i % 2 == 0)
      text += "#KODIPROP:inputstream=inputstream.adaptive\n"
              "#KODIPROP:inputstream.adaptive.manifest_type=hls\n";
    if (i % 7 == 0)
      text += "#KODIPROP:mimetype=application/x-mpegURL\n";
    if (i % 5 == 0)
      text += "#KODIPROP:nivra-force-remux=true\n";
    if (i % 4 == 0)
      text += "#EXTVLCOPT:http-user-agent=VLC/3.0.18 LibVLC/3.0.18\n"
              "#EXTVLCOPT:http-referrer=http://127.0.0.1:8096/\n";
    text += "http://127.0.0.1:8096/live/viewer/s3cr3t/" + number + (i % 4 == 3 ? ".ts" : ".m3u8") +
            "\n";
  }
  return text;
}

PlaylistFile::PlaylistFile(const std::string& text)
{
  std::string pattern = (std::filesystem::temp_directory_path() / "nivra-bench-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the pattern has to be a writable string.
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("cannot create a folder for the playlist");
  folder = pattern;
  path = folder + "/playlist.m3u";
  // The temporary stream is flushed and closed at the end of this statement, so the file can be
  // read once the constructor returns.
  std::ofstream(path, std::ios::binary) << text;
}

PlaylistFile::~PlaylistFile()
{
  // With an error code remove_all reports failure instead of throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

size_t CountLines(const std::string& text)
{
  // A last line without a newline counts too: "a\nb" has 2 lines, "a\n" has 1 and an empty text
  // has 0.
  size_t lines = 0;
  const char* position = text.data();
  const char* const end = position + text.size();
  while (position < end)
  {
    ++lines;
    const void* newline = std::memchr(position, '\n', static_cast<size_t>(end - position));
    if (!newline)
      break;
    position = static_cast<const char*>(newline) + 1;
  }
  return lines;
}

} // namespace nivra::bench
