// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace nivra::test
{

// A loopback port in front of another one (the fake server's) that can be closed: while it is
// closed, connecting is refused, as with a server that is down; once opened again it relays
// every connection byte for byte, including answers cut short and answers that take long.
class PortRelay
{
public:
  explicit PortRelay(int targetPort) : target(targetPort) { Open(); }

  ~PortRelay()
  {
    Close();
    stopping = true;
    for (Pump& pump : pumps)
      pump.thread.join();
  }

  PortRelay(const PortRelay&) = delete;
  PortRelay& operator=(const PortRelay&) = delete;

  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port); }

  // Stops listening: new connections are refused; connections already relayed go on.
  void Close()
  {
    if (!accepting.exchange(false))
      return;
    acceptor.join();
    close(listener);
  }

  // Listens (again, on the same port after the first time).
  void Open()
  {
    if (accepting)
      return;
    listener = socket(AF_INET, SOCK_STREAM, 0);
    const int reuse = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    sockaddr_in address = Loopback(port);
    socklen_t length = sizeof(address);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("the relay cannot listen on a loopback port");
    port = ntohs(address.sin_port);
    accepting = true;
    acceptor = std::thread([this] { Accept(); });
  }

private:
  static constexpr int POLL_MS = 50;

  static sockaddr_in Loopback(int portNumber)
  {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(portNumber));
    return address;
  }

  void Accept()
  {
    while (accepting)
    {
      pollfd waiting{listener, POLLIN, 0};
      if (poll(&waiting, 1, POLL_MS) <= 0)
        continue;
      const int client = accept(listener, nullptr, nullptr);
      if (client < 0)
        continue;
      for (auto pump = pumps.begin(); pump != pumps.end();)
      {
        if (!pump->finished->load())
        {
          ++pump;
          continue;
        }
        pump->thread.join();
        pump = pumps.erase(pump);
      }
      auto finished = std::make_shared<std::atomic<bool>>(false);
      pumps.push_back({std::thread(
                           [this, client, finished]
                           {
                             Relay(client);
                             finished->store(true);
                           }),
                       finished});
    }
  }

  // Copies both ways until both sides have finished sending; an end from one side is passed on
  // to the other, so a cut answer reaches the client cut.
  void Relay(int client)
  {
    const int upstream = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = Loopback(target);
    if (connect(upstream, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
      close(upstream);
      close(client);
      return;
    }
    pollfd ends[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    const int peers[2] = {upstream, client};
    int open = 2;
    char buffer[65536];
    while (open > 0 && !stopping)
    {
      if (poll(ends, 2, POLL_MS) <= 0)
        continue;
      for (int side = 0; side < 2; ++side)
      {
        if (ends[side].fd < 0 || !(ends[side].revents & (POLLIN | POLLHUP | POLLERR)))
          continue;
        const ssize_t count = recv(ends[side].fd, buffer, sizeof(buffer), 0);
        if (count > 0 && SendAll(peers[side], buffer, static_cast<size_t>(count)))
          continue;
        shutdown(peers[side], SHUT_WR);
        ends[side].fd = -1;
        --open;
      }
    }
    close(upstream);
    close(client);
  }

  static bool SendAll(int socket, const char* data, size_t size)
  {
    while (size > 0)
    {
      const ssize_t sent = send(socket, data, size, MSG_NOSIGNAL);
      if (sent <= 0)
        return false;
      data += sent;
      size -= static_cast<size_t>(sent);
    }
    return true;
  }

  const int target;
  int port = 0;
  int listener = -1;
  std::atomic<bool> accepting{false};
  std::atomic<bool> stopping{false};
  struct Pump
  {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::thread acceptor;
  std::vector<Pump> pumps; // the acceptor's; each pump ends with its connection
};

} // namespace nivra::test
