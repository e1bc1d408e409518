// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "utilities/Clock.h"

namespace orvane::utilities
{

// The stop signal as a long loop over outside input asks it: every so many steps, since asking
// takes a lock, which would cost more than most steps. Once raised, it stays raised.
class StopCheck
{
public:
  // stop may be null: the loop then never stops early.
  explicit StopCheck(const StopSignal* stop) : stop(stop) {}

  // Whether the stop is raised, asked of the signal at the first call and every STEPS-th after.
  bool Raised()
  {
    if (raised || !stop || steps++ % STEPS != 0)
      return raised;
    raised = stop->IsRaised();
    return raised;
  }

private:
  // A few microseconds of a parse's work between two asks.
  static constexpr unsigned STEPS = 1024;
  const StopSignal* stop;
  unsigned steps = 0;
  bool raised = false;
};

} // namespace orvane::utilities
