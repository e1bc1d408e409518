// SPDX-License-Identifier: GPL-2.0-or-later
// The server's timers, as a timer load reads them.
#include "RecordingManagerTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  nivra::fuzz::LoadAndListTimers(data, size, &orvane::recordings::RecordingManager::LoadTimers);
  return 0;
}
