// SPDX-License-Identifier: GPL-2.0-or-later
#include "utilities/Transfer.h"

#include <gtest/gtest.h>

using orvane::utilities::Transfer;

namespace
{

// Kodi hands over the status line the server sent; whatever is no status line counts as no
// answer (0), which the exchange reports as unreachable.
TEST(TransferTest, StatusLinesAreReadStrictly)
{
  const std::pair<std::string, int> cases[] = {
      {"HTTP/1.1 200 OK", 200},
      {"HTTP/1.0 404 Not Found", 404},
      {"HTTP/2 204", 204},
      {"HTTP/1.1 503 Service Unavailable\r\n", 503},
      {"HTTP/1.1 101\r", 101},
      {"HTTP/1.1 599 x", 599},
      // what is no status line
      {"", 0},
      {"HTTP/1.1", 0},
      {"HTTP/1.1 ", 0},
      {"HTTP/1.1 20", 0},
      {"HTTP/1.1 2000000000000 OK", 0},
      {"HTTP/1.1 2147483648", 0},
      {"HTTP/1.1 -200 OK", 0},
      {"HTTP/1.1 +200 OK", 0},
      {"HTTP/1.1  200 OK", 0},
      {"HTTP/1.1 2OO OK", 0},
      {"HTTP/1.1 200OK", 0},
      {"HTTP/1.1 099 Early", 0},
      {"HTTP/1.1 600 Beyond", 0},
      {"HTTP/11 200 OK", 0},
      {"HTTP/1.1.1 200 OK", 0},
      {"HTTP/x.y 200 OK", 0},
      {"http/1.1 200 OK", 0},
      {"ICY 200 OK", 0},
      {" HTTP/1.1 200 OK", 0},
      {std::string("HTTP/1.1 200\0 OK", 16), 0},
  };
  for (const auto& [line, status] : cases)
    EXPECT_EQ(Transfer::StatusOf(line), status) << line;
}

} // namespace
