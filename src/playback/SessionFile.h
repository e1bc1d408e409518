// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "playback/PlaybackState.h"
#include "utilities/Clock.h"

#include <memory>
#include <string>
#include <vector>

namespace orvane::settings
{
class InstanceSettings;
} // namespace orvane::settings

namespace orvane::playback
{

// "session.json" in the add-on's user folder names the playback the add-on started last (its
// item id is empty once that playback stopped), for companion services on the device. Every
// playback that holds a server live stream also leaves a copy in "pending/" until that stream is
// closed, so that streams left open by a lost connection or a crash are closed later. Files are
// replaced whole, so a reader never sees half of one. Holds no state of its own.
class SessionFile
{
public:
  // A live stream that a pending copy names.
  struct PendingStream
  {
    std::string playSessionId;
    std::string liveStreamId;
  };

  SessionFile(std::shared_ptr<settings::InstanceSettings> settings,
              std::shared_ptr<const utilities::Clock> clock);

  // Publishes the playback; failures are silent.
  void Write(const PlaybackState& playback) const;
  // "ItemId" of the "session.json" on disk; "" when it is missing, empty, oversized or not JSON.
  std::string ReadPlayingItemId() const;
  // Removes the pending copy of the play session, whose live stream is closed.
  void RemovePending(const std::string& playSessionId) const;
  // The live streams of the pending copies. Copies older than a day, or that name no stream,
  // are removed instead: a server closes its streams when it restarts or the session ends.
  std::vector<PendingStream> PendingStreams() const;

private:
  std::string PendingFolder() const;

  std::shared_ptr<settings::InstanceSettings> settings;
  std::shared_ptr<const utilities::Clock> clock;
};

} // namespace orvane::playback
