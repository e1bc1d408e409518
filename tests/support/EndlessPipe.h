// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <gtest/gtest.h>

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

namespace nivra::test
{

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
      std::this_thread::sleep_for(std::chrono::milliseconds(10)); // no reader yet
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

} // namespace nivra::test
