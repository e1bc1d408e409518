// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "playback/PlaybackState.h"

#include <string>

namespace orvane::jellyfin
{
class JellyfinClient;
} // namespace orvane::jellyfin

namespace orvane::playback
{

// Tells the server what the add-on's playback does, as the server's own clients do: so that it
// shows what this device plays, keeps resume positions, and frees the live streams it opened.
// Each call sends one request through the client; true when the server accepted it.
class PlaybackReporter
{
public:
  static bool Started(jellyfin::JellyfinClient& client, const PlaybackState& playback);
  static bool Progress(jellyfin::JellyfinClient& client, const PlaybackState& playback);
  // A progress report that tells only that the playback goes on, for a player whose position
  // the add-on does not know.
  static bool CheckIn(jellyfin::JellyfinClient& client, const PlaybackState& playback);
  // withLiveStream names the playback's live stream, which the server then closes.
  static bool Stopped(jellyfin::JellyfinClient& client, const PlaybackState& playback,
                      bool withLiveStream);
  static bool CloseLiveStream(jellyfin::JellyfinClient& client, const std::string& liveStreamId);
};

} // namespace orvane::playback
