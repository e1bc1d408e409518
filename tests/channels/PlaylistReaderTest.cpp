// SPDX-License-Identifier: GPL-2.0-or-later
// The reference playlist read against locations that never end: a named pipe feeds the playlist
// without end, read through Kodi's file system (a special:// path) and as a local file.
#include "channels/PlaylistReader.h"
#include "channels/M3UParser.h"
#include "settings/InstanceSettings.h"
#include "support/EndlessPipe.h"
#include "support/HostFixture.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using nivra::test::EndlessPipe;
using orvane::InstanceSettings;
using orvane::M3UParser;
using orvane::PlaylistReader;

namespace
{

using namespace std::chrono_literals;

class PlaylistReaderTest : public nivra::test::HostTest
{
protected:
  // The pipe's location as a special:// path (Kodi's file system) and as a local path.
  std::pair<std::string, std::string> Locations(const std::string& name)
  {
    return {"special://" + name, host.UserPath() + "special/" + name};
  }

  void UseLocation(const std::string& location)
  {
    const bool isUrl = location.find("://") != std::string::npos;
    host.SetInt("referencePlaylistPathType", isUrl ? 1 : 0);
    host.SetString(isUrl ? "referencePlaylistUrl" : "referencePlaylistPath", location);
    settings->ReadSettings();
  }

  std::shared_ptr<InstanceSettings> settings = std::make_shared<InstanceSettings>();
};

TEST_F(PlaylistReaderTest, APlaylistWithoutEndStopsAtTheCap)
{
  const auto [special, local] = Locations("endless.m3u");
  for (const std::string& location : {special, local})
  {
    EndlessPipe pipe(local, 0ms);
    host.ClearLog();
    UseLocation(location);
    M3UParser parser(settings);
    EXPECT_FALSE(parser.Parse()) << location;
    EXPECT_EQ(host.CountLogLines(
                  ADDON_LOG_ERROR,
                  "pvr.nivra - Parse - Reference playlist exceeds 64 MiB, not read: " + location),
              1u)
        << location;
    EXPECT_GT(pipe.ChunksWritten(), 1000); // more than the cap was offered
  }
  EXPECT_EQ(host.OpenHandles(), 0);
}

TEST_F(PlaylistReaderTest, ADrippingPlaylistEndsAtTheDeadline)
{
  const auto [special, local] = Locations("drip.m3u");
  for (const std::string& location : {special, local})
  {
    EndlessPipe pipe(local, 50ms);
    PlaylistReader::Limits limits;
    limits.deadline = 500ms;
    std::string text = "stale";
    EXPECT_EQ(PlaylistReader::Read(location, text, limits), PlaylistReader::Outcome::TIMED_OUT)
        << location;
    EXPECT_EQ(text, "") << location;
  }
  EXPECT_EQ(host.OpenHandles(), 0);
}

TEST_F(PlaylistReaderTest, AStopAbandonsTheRead)
{
  const auto [special, local] = Locations("stop.m3u");
  for (const std::string& location : {special, local})
  {
    EndlessPipe pipe(local, 50ms);
    host.ClearLog();
    UseLocation(location);
    orvane::utilities::StopSignal stop;
    std::thread stopper(
        [&]
        {
          while (pipe.ChunksWritten() < 3)
            std::this_thread::sleep_for(10ms);
          stop.Raise();
        });
    M3UParser parser(settings, &stop);
    EXPECT_FALSE(parser.Parse()) << location;
    stopper.join();
    EXPECT_TRUE(host.LogContains("Parse - Reading the reference playlist stopped: " + location))
        << location;
    EXPECT_EQ(parser.GetChannelInfo("Channel"), nullptr);
  }
  EXPECT_EQ(host.OpenHandles(), 0);
}

} // namespace
