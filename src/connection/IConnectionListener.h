// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

namespace orvane::connection
{

// Told by the connection monitor, on its own thread, when the server becomes reachable or not.
class IConnectionListener
{
public:
  virtual ~IConnectionListener() = default;
  virtual void ConnectionLost() = 0;
  // True when the connection is fully set up; false asks to be called again at the next
  // successful probe.
  virtual bool ConnectionEstablished() = 0;
};

} // namespace orvane::connection
