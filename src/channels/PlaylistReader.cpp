// SPDX-License-Identifier: GPL-2.0-or-later
#include "PlaylistReader.h"

#include "utilities/Transfer.h"
#include "utilities/WebUtils.h"

#include <kodi/Filesystem.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::channels
{
namespace
{

constexpr size_t CHUNK_BYTES = 64 * 1024;

// Appends chunks from readChunk (which answers the count read: 0 at the end, below 0 on an error,
// which ends the text there too) until the end, the size limit, the deadline or a stop. A
// regular file's reads return at once, so what its known size holds is read first as one.
template <typename ReadChunk>
PlaylistReader::Outcome ReadChunks(ReadChunk readChunk, PlaylistText& text,
                                   const PlaylistReader::Limits& limits, size_t knownSize = 0)
{
  using Outcome = PlaylistReader::Outcome;
  const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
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
    const ssize_t count = readChunk(text.RoomFor(chunk), chunk);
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
  const auto outcome =
      ReadChunks([&](char* buffer, size_t size) { return file.Read(buffer, size); }, text, limits);
  file.Close();
  return outcome;
}

// A local file is read with plain reads, which return what is there, so that a named pipe that
// feeds slowly is bounded like a server.
PlaylistReader::Outcome ReadLocalFile(const std::string& path, PlaylistText& text,
                                      const PlaylistReader::Limits& limits)
{
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0)
    return PlaylistReader::Outcome::NOT_OPENED;
  struct stat status = {};
  const size_t knownSize = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)
                               ? static_cast<size_t>(status.st_size)
                               : 0;
  const auto readChunk = [descriptor](char* buffer, size_t size)
  {
    ssize_t count;
    do
      count = read(descriptor, buffer, size);
    while (count < 0 && errno == EINTR);
    return count;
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
