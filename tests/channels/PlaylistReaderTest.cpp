// SPDX-License-Identifier: GPL-2.0-or-later
// The reference playlist read against locations that never end: a named pipe feeds the playlist
// without end, read through Kodi's file system (a special:// path) and as a local file.
#include "channels/PlaylistReader.h"
#include "channels/M3UParser.h"
#include "settings/InstanceSettings.h"
#include "support/HostFixture.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

using orvane::InstanceSettings;
using orvane::M3UParser;
using orvane::PlaylistReader;

namespace
{

using namespace std::chrono_literals;

// A named pipe that feeds playlist entries, a chunk every interval, until its reader closes it,
// as a live stream pasted as the playlist location or a server that drips its answer would.
class EndlessPipe
{
public:
  EndlessPipe(const std::string& pipePath, std::chrono::milliseconds chunkInterval)
      : path(pipePath), interval(chunkInterval)
  {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (mkfifo(path.c_str(), 0600) != 0)
      ADD_FAILURE() << "mkfifo " << path << ": " << errno;
    feeder = std::thread([this] { Feed(); });
  }

  ~EndlessPipe()
  {
    ended = true;
    feeder.join();
    unlink(path.c_str());
  }

  int ChunksWritten() const { return chunks; }

private:
  void Feed()
  {
    // A write after the reader closed fails with EPIPE instead of ending the test process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    int descriptor = -1;
    while (!ended && (descriptor = open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0)
      std::this_thread::sleep_for(10ms); // no reader yet
    if (descriptor < 0)
      return;
    fcntl(descriptor, F_SETFL, 0);
    std::string chunk = "#EXTM3U\n";
    while (chunk.size() < 64 * 1024)
      chunk += "#EXTINF:-1 group-title=\"Endless\",Channel\nhttp://127.0.0.1/live.ts\n";
    while (!ended && write(descriptor, chunk.data(), chunk.size()) > 0)
    {
      ++chunks;
      std::this_thread::sleep_for(interval);
    }
    close(descriptor);
  }

  const std::string path;
  const std::chrono::milliseconds interval;
  std::atomic<bool> ended{false};
  std::atomic<int> chunks{0};
  std::thread feeder;
};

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
    M3UParser parser(settings, [&pipe] { return pipe.ChunksWritten() >= 3; });
    EXPECT_FALSE(parser.Parse()) << location;
    EXPECT_TRUE(host.LogContains("Parse - Reading the reference playlist stopped: " + location))
        << location;
    EXPECT_EQ(parser.GetChannelInfo("Channel"), nullptr);
  }
  EXPECT_EQ(host.OpenHandles(), 0);
}

} // namespace
