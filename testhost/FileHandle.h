// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace testhost
{

// One request made through Kodi's curl layer, as the add-on described it.
// An answer made for the request's body (decoded "postdata"), served without a connection.
using MemoryResponder = std::function<std::shared_ptr<const std::string>(const std::string& body)>;

struct CurlRequest
{
  std::string url;
  std::string method; // what went on the wire: GET, POST, DELETE, ...
  std::string body;   // decoded "postdata"
  std::vector<std::tuple<int, std::string, std::string>> options; // (type, name, value)
  unsigned int openFlags = 0;
  long status = 0; // 0 when no answer came
  bool opened = false;
};

// A handle of the filesystem table: a local file, or an HTTP answer read completely when it was
// opened.
struct FileHandle
{
  FILE* file = nullptr;
  CurlRequest request;
  std::vector<std::pair<std::string, std::string>> headers; // added as curl options
  std::string body;
  // An answer served from memory, shared with the host instead of copied into body.
  std::shared_ptr<const std::string> memoryBody;
  size_t position = 0;

  const std::string& Body() const { return memoryBody ? *memoryBody : body; }
};

} // namespace testhost
