// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstddef>
#include <string>

namespace nivra::bench
{

// A reference playlist shaped like the ones IPTV providers ship: every entry has an id, name,
// logo and one or two of about a hundred groups; a third declare catch-up, half carry input
// stream properties, some the add-on's own options, player options or an "#EXTGRP" line.
// The same count always gives the same bytes.
std::string GenerateReferencePlaylist(int entries);
// The channel name of entry index of any generated playlist ("UK News 0", "DE News 1 HD", ...).
std::string ReferencePlaylistName(int index);

// The lines of a text, counted with memchr: the floor any playlist parser is measured against.
size_t CountLines(const std::string& text);

// A playlist written to a file of its own, removed again with this object.
class PlaylistFile
{
public:
  explicit PlaylistFile(const std::string& text);
  ~PlaylistFile();
  PlaylistFile(const PlaylistFile&) = delete;
  PlaylistFile& operator=(const PlaylistFile&) = delete;

  const std::string& Path() const { return path; }

private:
  std::string folder;
  std::string path;
};

} // namespace nivra::bench
