// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "utilities/Clock.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::utilities
{

// One HTTP exchange through Kodi's curl layer.
struct TransferRequest
{
  std::string url;
  std::string method = "GET"; // GET, POST (with body) or DELETE
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::pair<std::string, std::string>> protocolOptions; // Kodi's curl options
  size_t maxBytes = 0;                                              // the answer's size limit
  std::chrono::milliseconds deadline{30000};                        // for the whole exchange
};

// How an exchange ended.
enum class TransferOutcome
{
  ANSWERED,    // a success status, and the answer read to its end
  REFUSED,     // the server answered with a status of 400 or above
  UNREACHABLE, // no answer: no connection, or it broke before the answer ended
  TOO_LARGE,   // the answer passed its size limit
  TIMED_OUT,   // the answer had not ended at the deadline
  STOPPED,     // the caller's stop was raised meanwhile
};

struct TransferResult
{
  TransferOutcome outcome = TransferOutcome::UNREACHABLE;
  int status = 0;   // the HTTP status, 0 when none came
  std::string body; // the whole answer when it was ANSWERED
};

// Kodi's curl layer blocks a reader until bytes come, for up to its own stall limit (about 20 s),
// and cannot be interrupted. So every exchange runs on a thread of its own, and the caller waits
// for it only until the deadline or a stop: an exchange given up on ends at its next read and
// drops what it read. Thread-safe.
class Transfer
{
public:
  static TransferResult Run(TransferRequest request, const StopSignal* stop = nullptr);

  // Exchanges given up on still run code of the add-on: its library must stay loaded until they
  // ended. True when none is left within timeout.
  static bool WaitForAbandoned(std::chrono::milliseconds timeout);

  static const char* Describe(TransferOutcome outcome);

  // The status of an HTTP status line: "HTTP/", a version ("1.1", "2"), a space and three digits
  // from 100 to 599 that end the line or a space or line end follows ("HTTP/1.1 401
  // Unauthorized" -> 401).
  // 0, as when no answer came, for any other line: the server's text is not trusted to be one.
  static int StatusOf(std::string_view statusLine);
};

} // namespace orvane::utilities
