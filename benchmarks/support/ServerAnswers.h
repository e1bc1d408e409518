// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>

namespace nivra::bench
{

// A 32-digit hexadecimal id, the same for the same seed (the server's id form).
std::string ServerId(unsigned long long seed);

// The server's compact answer to "/LiveTv/Channels": channels named like every fifth entry of a
// generated reference playlist ("playlistStride"), so a playlist of stride * channels entries
// matches every channel; sorted by name as the server sorts them. Items have the server's shape:
// PascalCase, "ChannelId": null, the number as text (some "n.1"), image tags with blur hashes on
// most, user data, a current programme on half of them, and flags only when true.
std::string GenerateChannelsAnswer(int channels, int playlistStride);

// The server's compact answer to "/LiveTv/Programs" for one channel, asked with
// "Fields=Overview,ChannelInfo,Genres": programmes of 30 minutes from 2025-03-01 with
// fractional-second dates, overviews, genres, episode data on series, images on half, timers
// on some, and flags only when true.
std::string GenerateProgramsAnswer(const std::string& channelId, int programmes);

} // namespace nivra::bench
