// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "playback/PlaybackState.h"
#include "utilities/Clock.h"

#include <memory>
#include <string>

namespace orvane
{
class InstanceSettings;
}

namespace orvane::jellyfin
{

// "session.json" in the add-on's user folder names the playback the add-on started last, for a
// companion service; playbacks that hold a server live stream also leave a copy in "pending/".
// Files are replaced whole, so a reader never sees half of one. Holds no state of its own.
class SessionFile
{
public:
  SessionFile(std::shared_ptr<InstanceSettings> settings,
              std::shared_ptr<const utilities::Clock> clock);

  // Publishes the playback; failures are silent.
  void Write(const PlaybackState& playback) const;
  // "ItemId" of the "session.json" on disk; "" when it is missing, empty, oversized or not JSON.
  std::string ReadPlayingItemId() const;

private:
  std::shared_ptr<InstanceSettings> settings;
  std::shared_ptr<const utilities::Clock> clock;
};

} // namespace orvane::jellyfin
