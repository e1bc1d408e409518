// SPDX-License-Identifier: GPL-2.0-or-later
// The server's storage answer, read for Kodi's drive-space display.
#include "FuzzHost.h"
#include "jellyfin/JellyfinClient.h"

using namespace nivra::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static auto settings = ReadSettings();
  AnswerEverything(data, size);

  // A client that failed once stops asking, so every input gets a new one.
  orvane::jellyfin::JellyfinClient client(settings);
  uint64_t total = 0;
  uint64_t used = 0;
  client.GetStorageInfo(total, used);
  return 0;
}
