// SPDX-License-Identifier: GPL-2.0-or-later
// The server's recordings, read by a recordings load and by the change poll.
#include "RecordingManagerTarget.h"

using namespace nivra::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  auto& manager = ConnectedRecordingManager();
  AnswerEverything(data, size);

  if (manager.LoadRecordings() == PVR_ERROR_NO_ERROR)
  {
    testhost::PvrInstance& pvr = EmptiedPvr();
    kodi::addon::PVRRecordingsResultSet results(pvr.Pvr(), pvr.Handle());
    Require(manager.GetRecordings(results) == PVR_ERROR_NO_ERROR, "loaded recordings are listed");
    Require(static_cast<int>(pvr.Record().recordings.size()) == manager.GetRecordingsAmount(),
            "Kodi gets as many recordings as it was told");
  }
  manager.PollChanges();
  return 0;
}
