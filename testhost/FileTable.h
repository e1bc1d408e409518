// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "FileHandle.h"
#include "Guarded.h"

#include <kodi/AddonBase.h>
#include <kodi/c-api/filesystem.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testhost
{

// Kodi's side of kodi::vfs (the kodi_filesystem table): the real filesystem, with "special://"
// paths inside the add-on's user folder, and HTTP through libcurl as Kodi's curl layer does it.
class FileTable
{
public:
  std::vector<CurlRequest> CurlRequests() const;
  void ClearCurlRequests();

  // Requests through the curl layer whose URL (without Kodi's "|headers" part) starts with
  // urlPrefix are answered with status 200 and this body, without any connection; the longest
  // matching prefix wins. The body is shared by the open handles, not copied. Requests are
  // recorded as usual. Reset() forgets every such answer.
  void ServeFromMemory(const std::string& urlPrefix, std::string body);
  // The same with an answer made for each request, from its body.
  void ServeFromMemory(const std::string& urlPrefix, MemoryResponder respond);
  void StopServingFromMemory(const std::string& urlPrefix);

  // HTTP requests to this host name connect to 127.0.0.1, as if the name resolved there: a name
  // the add-on takes for a server outside the local network, without leaving the machine.
  void ResolveToLoopback(const std::string& hostName);

  // Open file and curl handles not yet closed.
  int OpenHandles() const;

  // Kodi 21's curl layer: the open of a URL whose server cannot be reached succeeds, and the
  // answer reads as empty, without a status line. Off (Kodi 20: the open fails) unless set;
  // Reset() turns it off.
  void SetUnreachableFailsOnRead(bool failOnRead) { unreachableOpens = failOnRead; }

protected:
  FileTable() = default; // only KodiHost is one

  void Install(AddonToKodiFuncTable_Addon& toKodi);
  // Forgets every recorded request and every answer served from memory.
  void Clear();

private:
  friend struct FileCalls;

  using MemoryAnswers = std::map<std::string, MemoryResponder>;

  // The responder of the longest prefix registered with ServeFromMemory that starts the URL, or
  // an empty one.
  MemoryResponder MemoryAnswerFor(const std::string& url) const;

  Guarded<std::vector<CurlRequest>> requests;
  Guarded<MemoryAnswers> memoryAnswers;
  Guarded<std::vector<std::string>> loopbackNames;
  std::atomic<int> openHandles{0};
  std::atomic<bool> unreachableOpens{false};
  AddonToKodiFuncTable_kodi_filesystem table{};
};

} // namespace testhost
