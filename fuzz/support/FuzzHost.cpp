// SPDX-License-Identifier: GPL-2.0-or-later
#include "FuzzHost.h"

#include "LinkedAddon.h"
#include "channels/ChannelGroups.h"
#include "channels/Channels.h"
#include "livetv/ChannelLoader.h"
#include "settings/InstanceSettings.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace nivra::fuzz
{

testhost::KodiHost& Host()
{
  // The lambda runs on the first call only, so the sign-in values are written once. Settings a
  // target changes later on the returned host are not reset by further calls.
  static testhost::KodiHost& host = []() -> testhost::KodiHost&
  {
    testhost::KodiHost& installed = testhost::InstallForLinkedAddon();
    installed.SetString("deviceId", "3f1c2a9e-0d4b-4c7e-9a21-5b6c7d8e9f00");
    installed.SetString("jellyfinServerAddress", SERVER);
    installed.SetString("jellyfinAccessToken", "0123456789abcdef0123456789abcdef");
    installed.SetString("jellyfinUserId", "fedcba9876543210fedcba9876543210");
    installed.SetBool("isLoggedIn", true);
    return installed;
  }();
  return host;
}

std::shared_ptr<orvane::settings::InstanceSettings> ReadSettings()
{
  // Called for its effect: the host must be installed and signed in before InstanceSettings reads
  // from it.
  Host();
  return std::make_shared<orvane::settings::InstanceSettings>();
}

void AnswerEverything(const uint8_t* data, size_t size)
{
  // This forgets records, not answers: a seed registered once by AnswerWithSeed() keeps being
  // served for later inputs.
  Host().ClearRecords();
  Host().ServeFromMemory(SERVER + "/", Text(data, size));
}

void AnswerWithSeed(const std::string& path, const std::string& seedFile)
{
  std::ifstream in(std::string(NIVRA_FUZZ_SEEDS) + "/" + seedFile, std::ios::binary);
  std::ostringstream body;
  body << in.rdbuf();
  // Reading through rdbuf() leaves the flags of the stream alone, so this catches a file that did
  // not open. An empty file passes and is served as an empty body.
  Require(in.good() || in.eof(), "the seed file is readable");
  Host().ServeFromMemory(SERVER + path, body.str());
}

bool LoadServerChannels(orvane::livetv::ChannelLoader& loader,
                        std::shared_ptr<orvane::settings::InstanceSettings> settings,
                        orvane::channels::Channels* channelsOut)
{
  orvane::channels::Channels channels(settings);
  orvane::channels::ChannelGroups groups(channels, settings);
  channels.Init();
  groups.Init();
  loader.SetServerId(SERVER_ID);
  const bool loaded = loader.LoadChannels(channels, groups);
  // The swap happens after a failed load too, so callers must look at the result before using the
  // channels.
  if (channelsOut)
    channelsOut->SwapContents(channels);
  return loaded;
}

testhost::PvrInstance& EmptiedPvr()
{
  Host();
  static testhost::PvrInstance pvr;
  // The instance lives across inputs; without this, entries of an earlier input would be checked
  // against the current loader.
  pvr.ClearRecord();
  return pvr;
}

void Require(bool condition, const char* rule)
{
  if (condition)
    return;
  std::fprintf(stderr, "broken rule: %s\n", rule);
  // Aborting makes libFuzzer report a crash and keep the input, and unlike assert() it also works
  // in builds with NDEBUG.
  std::abort();
}

} // namespace nivra::fuzz
