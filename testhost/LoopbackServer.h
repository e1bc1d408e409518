// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testhost
{

// A minimal HTTP/1.0 server on 127.0.0.1 for host-level tests: every request gets the answer
// the test's function builds from the raw request text.
class LoopbackServer
{
public:
  struct Answer
  {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  using Handler = std::function<Answer(const std::string& rawRequest)>;

  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();

  std::string BaseUrl() const;
  std::vector<std::string> Requests() const;

private:
  void Serve();

  Handler handler;
  int listenSocket = -1;
  int port = 0;
  std::atomic<bool> running{true};
  mutable std::mutex mutex;
  std::vector<std::string> requests;
  std::thread thread;
};

} // namespace testhost
