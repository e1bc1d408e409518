// SPDX-License-Identifier: GPL-2.0-or-later
#include "BenchmarkHost.h"

#include "LinkedAddon.h"

namespace nivra::bench
{

// Builds the add-on's settings in layers: a fixed device id first, then the server address and
// sign-in values, then the playlist settings. All steps write into the same host, so
// UseReferencePlaylist comes last: preparing the host again resets it.
testhost::KodiHost& PrepareHost()
{
  testhost::KodiHost& host = testhost::InstallForLinkedAddon();
  host.SetString("deviceId", "3f1c2a9e-0d4b-4c7e-9a21-5b6c7d8e9f00");
  return host;
}

testhost::KodiHost& PrepareSignedInHost(const std::string& serverUrl)
{
  testhost::KodiHost& host = PrepareHost();
  host.SetString("jellyfinServerAddress", serverUrl);
  host.SetString("jellyfinAccessToken", "0123456789abcdef0123456789abcdef");
  host.SetString("jellyfinUserId", "fedcba9876543210fedcba9876543210");
  host.SetBool("isLoggedIn", true);
  return host;
}

void UseReferencePlaylist(testhost::KodiHost& host, const std::string& path)
{
  host.SetBool("referencePlaylistEnabled", true);
  host.SetBool("catchupEnabled", true);
  host.SetInt("referencePlaylistPathType", 0);
  host.SetString("referencePlaylistPath", path);
}

} // namespace nivra::bench
