// SPDX-License-Identifier: GPL-2.0-or-later
// The reference playlist read through Kodi's file system (a special:// path) and as a local file:
// whole, and against locations that never end, a named pipe that feeds the playlist without end.
#include "channels/PlaylistReader.h"
#include "channels/M3UParser.h"
#include "settings/InstanceSettings.h"
#include "support/EndlessPipe.h"
#include "support/HostFixture.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using nivra::test::EndlessPipe;
using orvane::channels::M3UParser;
using orvane::channels::PlaylistReader;
using orvane::settings::InstanceSettings;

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

// Kodi's file system hands the file over in chunks, so the text grows many times as it comes.
TEST_F(PlaylistReaderTest, AFileReadInChunksArrivesWhole)
{
  const auto [special, local] = Locations("chunks.m3u");
  std::string playlist = "#EXTM3U\n";
  for (int i = 0; playlist.size() < 300 * 1024; ++i)
    playlist += "#EXTINF:-1,Channel " + std::to_string(i) + "\nhttp://127.0.0.1/" +
                std::to_string(i) + "\n";
  std::filesystem::create_directories(std::filesystem::path(local).parent_path());
  std::ofstream(local, std::ios::binary) << playlist;
  for (const std::string& location : {special, local})
  {
    orvane::channels::PlaylistText text;
    text.Assign("stale");
    EXPECT_EQ(PlaylistReader::Read(location, text, {}), PlaylistReader::Outcome::READ) << location;
    EXPECT_EQ(text.View().size(), playlist.size()) << location;
    EXPECT_TRUE(text.View() == playlist) << location;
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
    orvane::channels::PlaylistText text;
    text.Assign("stale");
    EXPECT_EQ(PlaylistReader::Read(location, text, limits), PlaylistReader::Outcome::TIMED_OUT)
        << location;
    EXPECT_EQ(text.View(), "") << location;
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

// A named pipe that nobody ever writes to: without a writer, or with one (here the test itself,
// holding it open for reading and writing) that never writes. Neither may hold the read past its
// deadline or a stop.
TEST_F(PlaylistReaderTest, ASilentPipeEndsAtTheDeadlineOrTheStop)
{
  const std::string path = host.UserPath() + "silent.m3u";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  for (const bool writer : {false, true})
    for (const bool stopped : {false, true})
    {
      SCOPED_TRACE(std::string(writer ? "a writer that never writes" : "no writer") +
                   (stopped ? ", stopped" : ", at the deadline"));
      const int heldOpen = writer ? open(path.c_str(), O_RDWR | O_NONBLOCK) : -1;
      orvane::utilities::StopSignal stop;
      PlaylistReader::Limits limits;
      limits.stop = &stop;
      if (!stopped)
        limits.deadline = 300ms;
      std::thread stopper;
      if (stopped)
        stopper = std::thread(
            [&stop]
            {
              std::this_thread::sleep_for(300ms);
              stop.Raise();
            });
      orvane::channels::PlaylistText text;
      EXPECT_EQ(PlaylistReader::Read(path, text, limits),
                stopped ? PlaylistReader::Outcome::STOPPED : PlaylistReader::Outcome::TIMED_OUT);
      if (stopper.joinable())
        stopper.join();
      if (heldOpen >= 0)
        close(heldOpen);
    }
  unlink(path.c_str());
}

} // namespace
