// SPDX-License-Identifier: GPL-2.0-or-later
// The server's media segments of a recording, read as commercial breaks for Kodi's player.
#include "RecordingManagerTarget.h"

using namespace nivra::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static auto& manager = []() -> orvane::recordings::RecordingManager&
  {
    Host().SetBool("mediaSegmentsEnabled", true);
    Host().SetInt("skipCommercialMode", 1); // breaks marked in Kodi's player
    return ConnectedRecordingManager();
  }();
  AnswerEverything(data, size);

  kodi::addon::PVRRecording recording;
  recording.SetRecordingId("0f3e9a8b7c6d45e4a3b2c1d0e9f8a7b6");
  std::vector<kodi::addon::PVREDLEntry> entries;
  if (manager.GetRecordingEdl(recording, entries) == PVR_ERROR_NO_ERROR)
    for (const auto& entry : entries)
      Require(entry.GetStart() <= entry.GetEnd(), "a break ends after it starts");
  return 0;
}
