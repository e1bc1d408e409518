// SPDX-License-Identifier: GPL-2.0-or-later
#include "SharedClient.h"

#include <utility>

namespace orvane::jellyfin
{

std::shared_ptr<JellyfinClient> SharedClient::Get() const
{
  sync::MutexLock lock(mutex);
  return client;
}

void SharedClient::SetClient(std::shared_ptr<JellyfinClient> newClient)
{
  std::shared_ptr<JellyfinClient> previous;
  {
    sync::MutexLock lock(mutex);
    previous = std::exchange(client, std::move(newClient));
  }
  // previous goes out of scope here, outside the lock
}

} // namespace orvane::jellyfin
