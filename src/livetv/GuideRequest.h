// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "livetv/GuideCache.h"
#include "livetv/GuideEntry.h"

#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvane::jellyfin
{
class JellyfinClient;
} // namespace orvane::jellyfin

namespace orvane::livetv
{

// A channel whose guide is asked for: its uid in Kodi and its id on the server.
struct GuideChannel
{
  int uid = 0;
  std::string jellyfinId;
};

// The guides of a batch of channels by channel uid, each in start order; a channel without
// programmes in the window has an empty one.
using ChannelGuides = std::unordered_map<int, std::vector<GuideEntry>>;

// Programmes one channel's guide keeps at most, as the server's limit for a one-channel request.
constexpr size_t PROGRAMMES_PER_CHANNEL_LIMIT = 500;

// Asks the server for the programmes of the channels that air in the window (those already
// airing at its start included): one "POST /LiveTv/Programs", whose body takes any number of
// channels. An answer that holds its limit of answerLimit programmes (the server had more) is
// asked again in two halves, so that no channel loses programmes to another; an answer that
// claims more than it holds without reaching the limit is taken as it is. Every request ends by
// the deadline. False, after logging, when a request failed or its answer held programmes of
// which none could be read; guides then holds nothing of use.
bool RequestGuides(jellyfin::JellyfinClient& client, const std::vector<GuideChannel>& channels,
                   const GuideWindow& window, size_t answerLimit,
                   std::chrono::steady_clock::time_point deadline, ChannelGuides& guides);

} // namespace orvane::livetv
