// SPDX-License-Identifier: GPL-2.0-or-later
// The server's Quick Connect answers: whether it is enabled, the code and secret it issues, the
// state of the request and the sign-in it leads to.
#include "FuzzHost.h"
#include "jellyfin/JellyfinClient.h"

using namespace nivra::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static auto settings = ReadSettings();
  AnswerEverything(data, size);

  orvane::jellyfin::JellyfinClient client(settings);
  client.IsQuickConnectEnabled();
  std::string code;
  if (!client.StartQuickConnect(code))
    return 0;
  std::string userId;
  std::string accessToken;
  client.CheckQuickConnect(userId, accessToken);
  return 0;
}
