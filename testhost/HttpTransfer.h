// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "FileHandle.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testhost
{

// Kodi's "url|Name=value&..." form: the URL, and the request headers after the bar.
struct KodiUrl
{
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
};
KodiUrl SplitKodiUrl(const std::string& text);

// Answers the handle's request with status 200 and the body the responder makes for it, without
// a connection.
void AnswerFromMemory(FileHandle& handle, const MemoryResponder& respond);

// Performs the handle's request with libcurl the way Kodi's curl layer does: "postdata" (Base64)
// makes a POST, "customrequest" sets the method, redirects are followed, compressed answers are
// decoded, a connection-timeout bounds only the connect, and a status of 400 or more fails the
// open. The handle's own headers go first, then the URL's. Host
// names in loopbackNames connect to 127.0.0.1.
bool TransferOverCurl(FileHandle& handle, const KodiUrl& target,
                      const std::vector<std::string>& loopbackNames = {});

} // namespace testhost
