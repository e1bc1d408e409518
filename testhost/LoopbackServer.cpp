// SPDX-License-Identifier: GPL-2.0-or-later
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace testhost
{

// Answers HTTP requests on a loopback socket from one background thread, one connection after
// another. The constructor binds, listens and learns the port before it starts the thread, so
// BaseUrl() is usable at once. Serve() reads each request, records it and sends what the handler
// returns; the handler therefore runs on the server's thread, not the test's. The request list is
// shared between threads under the mutex.
LoopbackServer::LoopbackServer(Handler requestHandler) : handler(std::move(requestHandler))
{
  listenSocket = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads back which one it chose.
  address.sin_port = 0;
  bind(listenSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  listen(listenSocket, 16);
  socklen_t length = sizeof(address);
  getsockname(listenSocket, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  thread = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer()
{
  // The order matters: the thread uses the socket until it is joined, so the close comes last.
  running = false;
  thread.join();
  close(listenSocket);
}

std::string LoopbackServer::BaseUrl() const
{
  return "http://127.0.0.1:" + std::to_string(port);
}

std::vector<std::string> LoopbackServer::Requests() const
{
  std::lock_guard<std::mutex> lock(mutex);
  return requests;
}

namespace
{
// Reads the head and, when a Content-Length is given, the body.
std::string ReadRequest(int connection)
{
  std::string request;
  char buffer[4096];
  // Until the head is complete the length is unknown, and npos keeps the loop reading.
  size_t expected = std::string::npos;
  while (request.size() < expected)
  {
    const ssize_t count = recv(connection, buffer, sizeof(buffer), 0);
    if (count <= 0)
      break;
    request.append(buffer, static_cast<size_t>(count));
    const size_t headEnd = request.find("\r\n\r\n");
    if (headEnd != std::string::npos && expected == std::string::npos)
    {
      size_t bodyLength = 0;
      const size_t field = request.find("Content-Length: ");
      if (field != std::string::npos && field < headEnd)
        bodyLength = std::strtoul(request.c_str() + field + 16, nullptr, 10);
      // With the blank line at offset 100 and a Content-Length of 5, reading stops at 100 + 4 + 5
      // = 109 bytes.
      expected = headEnd + 4 + bodyLength;
    }
  }
  return request;
}
} // namespace

void LoopbackServer::Serve()
{
  while (running)
  {
    pollfd waiting{listenSocket, POLLIN, 0};
    // The 50 ms timeout lets an idle loop notice that running was cleared.
    if (poll(&waiting, 1, 50) <= 0)
      continue;
    const int connection = accept(listenSocket, nullptr, nullptr);
    if (connection < 0)
      continue;
    const std::string request = ReadRequest(connection);
    {
      // The lock ends before the handler runs, so a handler may call Requests() itself.
      std::lock_guard<std::mutex> lock(mutex);
      requests.push_back(request);
    }
    const Answer answer = handler(request);
    std::string response = "HTTP/1.0 " + std::to_string(answer.status) + " Status\r\n" +
                           "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    for (const auto& [name, value] : answer.headers)
      response += name + ": " + value + "\r\n";
    response += "Connection: close\r\n\r\n" + answer.body;
    send(connection, response.data(), response.size(), MSG_NOSIGNAL);
    close(connection);
  }
}

} // namespace testhost
