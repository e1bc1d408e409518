// SPDX-License-Identifier: GPL-2.0-or-later
// The catch-up template filler: the template comes from the reference playlist, the times from
// the server's guide (any date it can send, years 1 to 9999) and from Kodi's player.
#include "FuzzHost.h"
#include "InputReader.h"
#include "catchup/CatchupUrlFormatter.h"

#include <ctime>

using namespace nivra::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static const orvane::catchup::CatchupUrlFormatter formatter(
      [](time_t time)
      {
        std::tm utc{};
        gmtime_r(&time, &utc);
        return utc;
      });
  InputReader input(data, size);
  orvane::catchup::PlaceholderTimes times;
  times.start = input.Number(FIRST_SERVER_TIME, LAST_SERVER_TIME);
  times.end = input.Number(FIRST_SERVER_TIME, LAST_SERVER_TIME);
  times.now = input.Number(FIRST_SERVER_TIME, LAST_SERVER_TIME);
  times.duration = input.Number(-LAST_SERVER_TIME, LAST_SERVER_TIME);
  times.offset = input.Number(-LAST_SERVER_TIME, LAST_SERVER_TIME);
  const std::string text = input.Rest();

  formatter.FillAll(text, times);
  formatter.FillNow(text, times.now);
  return 0;
}
