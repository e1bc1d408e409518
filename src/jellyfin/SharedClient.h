// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "sync/Mutex.h"

#include <memory>

namespace orvane::jellyfin
{

class JellyfinClient;

// A component's handle on the instance's current client. The lock guards only the pointer: a
// caller works on its own copy without any lock, so a client stays alive for the whole of a
// request even when a new connection replaces it meanwhile.
class SharedClient
{
public:
  // The current client; empty before the first connection.
  std::shared_ptr<JellyfinClient> Get() const;
  // Publishes a new client. The previous one is released after the lock, so its destruction
  // never runs under it.
  void SetClient(std::shared_ptr<JellyfinClient> newClient);

private:
  mutable sync::Mutex mutex;
  std::shared_ptr<JellyfinClient> client GUARDED_BY(mutex);
};

} // namespace orvane::jellyfin
