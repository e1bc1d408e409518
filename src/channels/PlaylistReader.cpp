// SPDX-License-Identifier: GPL-2.0-or-later
#include "PlaylistReader.h"

#include "utilities/Transfer.h"
#include "utilities/WebUtils.h"

#include <kodi/Filesystem.h>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::channels
{
namespace
{

using SteadyTime = std::chrono::steady_clock::time_point;

constexpr size_t CHUNK_BYTES = 64 * 1024;
// What a chunk read answers when no byte came before the deadline or the stop, which the next
// turn of the loop then tells.
constexpr ssize_t NOTHING_YET = -2;
// The longest a wait for a pipe's bytes goes without asking the stop signal.
constexpr std::chrono::milliseconds STOP_SLICE{100};

// Appends chunks from readChunk (given room and the deadline, it answers the count read: 0 at the
// end, NOTHING_YET, or another count below 0 on an error, which ends the text there too) until
// the end, the size limit, the deadline or a stop. A regular file's reads return at once, so what
// its known size holds is read first as one.
template <typename ReadChunk>
PlaylistReader::Outcome ReadChunks(ReadChunk readChunk, PlaylistText& text,
                                   const PlaylistReader::Limits& limits, size_t knownSize = 0)
{
  using Outcome = PlaylistReader::Outcome;
  const SteadyTime deadline = std::chrono::steady_clock::now() + limits.deadline;
  if (knownSize > limits.maxBytes)
    return Outcome::TOO_LARGE;
  // Room for the last read, which finds the end, without moving the text.
  text.RoomFor(knownSize + CHUNK_BYTES);
  while (true)
  {
    if (limits.stop && limits.stop->IsRaised())
      return Outcome::STOPPED;
    if (std::chrono::steady_clock::now() >= deadline)
      return Outcome::TIMED_OUT;
    const size_t chunk = text.Size() < knownSize ? knownSize - text.Size() : CHUNK_BYTES;
    const ssize_t count = readChunk(text.RoomFor(chunk), chunk, deadline);
    if (count == NOTHING_YET)
      continue;
    if (count <= 0)
      return Outcome::READ;
    text.Extend(static_cast<size_t>(count));
    if (text.Size() > limits.maxBytes)
      return Outcome::TOO_LARGE;
  }
}

PlaylistReader::Outcome ReadOverHttp(const std::string& url, PlaylistText& text,
                                     const PlaylistReader::Limits& limits)
{
  using utilities::TransferOutcome;
  utilities::TransferRequest request;
  request.url = url;
  request.maxBytes = limits.maxBytes;
  request.deadline = std::chrono::duration_cast<std::chrono::milliseconds>(limits.deadline);
  utilities::TransferResult result = utilities::Transfer::Run(std::move(request), limits.stop);
  switch (result.outcome)
  {
  case TransferOutcome::ANSWERED:
    text.Assign(result.body);
    return PlaylistReader::Outcome::READ;
  case TransferOutcome::TOO_LARGE:
    return PlaylistReader::Outcome::TOO_LARGE;
  case TransferOutcome::TIMED_OUT:
    return PlaylistReader::Outcome::TIMED_OUT;
  case TransferOutcome::STOPPED:
    return PlaylistReader::Outcome::STOPPED;
  default:
    return PlaylistReader::Outcome::NOT_OPENED;
  }
}

PlaylistReader::Outcome ReadThroughKodi(const std::string& location, PlaylistText& text,
                                        const PlaylistReader::Limits& limits)
{
  kodi::vfs::CFile file;
  // Truncated reads return what has come, so that the deadline and the stop get their turn.
  if (!file.OpenFile(location, ADDON_READ_TRUNCATED))
    return PlaylistReader::Outcome::NOT_OPENED;
  const auto outcome = ReadChunks(
      [&](char* buffer, size_t size, SteadyTime) { return file.Read(buffer, size); }, text, limits);
  file.Close();
  return outcome;
}

// Waits until the descriptor has bytes or its end, the deadline passes or the stop is raised;
// true in the first case.
bool WaitForBytes(int descriptor, SteadyTime deadline, const utilities::StopSignal* stop)
{
  while (!(stop && stop->IsRaised()))
  {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    pollfd ready = {descriptor, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(std::min(left, STOP_SLICE).count()));
    if (polled > 0)
      return true;
    if (polled < 0 && errno != EINTR)
      return true; // the read tells the error
  }
  return false;
}

// A local file is read with plain reads. It is opened without blocking, since the open of a named
// pipe would wait for a writer without end. A regular file's reads return at once; any other file
// (a named pipe, a device) is asked for bytes before each read for at most the time left, in
// slices that let the stop in, so that a pipe without a writer, or whose writer never writes,
// holds the read no longer than the deadline or a stop. (Only the kernel can end a read of a
// regular file on a network mount that hangs: no call of the add-on interrupts it. Kodi's own
// network paths are read through Kodi's file system.)
PlaylistReader::Outcome ReadLocalFile(const std::string& path, PlaylistText& text,
                                      const PlaylistReader::Limits& limits)
{
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0)
    return PlaylistReader::Outcome::NOT_OPENED;
  struct stat status = {};
  const bool regular = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
  const size_t knownSize = regular ? static_cast<size_t>(status.st_size) : 0;
  const auto readChunk = [descriptor, regular, &limits](char* buffer, size_t size,
                                                        SteadyTime deadline) -> ssize_t
  {
    if (!regular && !WaitForBytes(descriptor, deadline, limits.stop))
      return NOTHING_YET;
    ssize_t count;
    do
      count = read(descriptor, buffer, size);
    while (count < 0 && errno == EINTR);
    return count < 0 && errno == EAGAIN ? NOTHING_YET : count;
  };
  const auto outcome = ReadChunks(readChunk, text, limits, knownSize);
  close(descriptor);
  return outcome;
}

} // namespace

PlaylistReader::Outcome PlaylistReader::Read(const std::string& location, PlaylistText& text,
                                             const Limits& limits)
{
  text.Clear();
  Outcome outcome;
  if (utilities::WebUtils::IsHttpUrl(location))
    outcome = ReadOverHttp(location, text, limits);
  else if (location.find("://") != std::string::npos)
    outcome = ReadThroughKodi(location, text, limits);
  else
    outcome = ReadLocalFile(location, text, limits);
  if (outcome != Outcome::READ)
    text.Clear();
  return outcome;
}

} // namespace orvane::channels
