// SPDX-License-Identifier: GPL-2.0-or-later
// The server's sign-in answers: the password sign-in, the token check, the public server
// information and the user.
#include "FuzzHost.h"
#include "jellyfin/JellyfinClient.h"

using namespace nivra::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static auto settings = ReadSettings();
  AnswerEverything(data, size);

  orvane::jellyfin::JellyfinClient client(settings);
  client.AuthenticateByPassword("Tester", "kestrel lantern 42");
  client.ValidateToken();
  orvane::jellyfin::ServerInfo serverInfo;
  client.FetchServerInfo(serverInfo);
  client.GetUser(client.GetUserId());
  return 0;
}
