// SPDX-License-Identifier: GPL-2.0-or-later
#include "utilities/Transfer.h"

#include "kit/DevKit.h"
#include "sync/Mutex.h"

#include <kodi/Filesystem.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace orvane::utilities
{
namespace
{

// Runs an HTTP exchange on a worker thread while the caller waits in short steps for its result, a
// stop or the deadline. Run and the worker share an Exchange: the worker stores the result under
// its mutex and signals, or the caller sets abandoned and leaves with an empty result. A separate
// count of running workers, raised before the thread starts and lowered as its last step, lets
// WaitForAbandoned hold back unloading. Perform does the blocking Kodi calls and sorts their end
// into an outcome, with StatusOf parsing the status line.
constexpr size_t READ_CHUNK_BYTES = 16 * 1024;
// How often a waiting caller looks at its stop signal.
constexpr std::chrono::milliseconds STOP_CHECK{50};

// Shared by the waiting caller and the worker; whichever lets go last frees it.
struct Exchange
{
  explicit Exchange(TransferRequest wanted) : request(std::move(wanted)) {}

  const TransferRequest request;
  // Atomic because the worker polls it between reads without taking the mutex.
  std::atomic<bool> abandoned{false};
  sync::Mutex mutex;
  sync::CondVar finished;
  // Set in the same locked section as result, so a caller that sees it true finds the result
  // complete.
  bool done GUARDED_BY(mutex) = false;
  TransferResult result GUARDED_BY(mutex);
};

// The workers still running; the library waits for them before it is unloaded.
struct Workers
{
  sync::Mutex mutex;
  sync::CondVar idle;
  int running GUARDED_BY(mutex) = 0;
};

Workers& RunningWorkers()
{
  static Workers workers;
  return workers;
}

TransferResult Perform(const TransferRequest& request, const std::atomic<bool>& abandoned)
{
  // Starts as UNREACHABLE with status 0, which the early return below and a broken read hand back
  // as it is.
  TransferResult result;
  kodi::vfs::CFile file;
  if (!file.CURLCreate(request.url))
    return result;
  if (request.method == "DELETE")
    file.CURLAddOption(ADDON_CURL_OPTION_PROTOCOL, "customrequest", "DELETE");
  for (const auto& [name, value] : request.headers)
    file.CURLAddOption(ADDON_CURL_OPTION_HEADER, name, value);
  for (const auto& [name, value] : request.protocolOptions)
    file.CURLAddOption(ADDON_CURL_OPTION_PROTOCOL, name, value);

  // Kodi fails the open for every status of 400 and above (the status line stays readable), and
  // Kodi 20 for unreachable servers; Kodi 21 opens those, and only the answer read tells.
  if (!file.CURLOpen(ADDON_READ_NO_CACHE))
  {
    result.status = Transfer::StatusOf(kit::ResponseStatusLine(file));
    result.outcome = result.status >= 400 ? TransferOutcome::REFUSED : TransferOutcome::UNREACHABLE;
    file.Close();
    return result;
  }

  std::string buffer(READ_CHUNK_BYTES, '\0');
  ssize_t count = 0;
  // abandoned is tested before each read, so a read already blocking has to return first.
  // Afterwards a count of 0 means the end of the answer and a negative one a failed read.
  while (!abandoned && (count = file.Read(buffer.data(), buffer.size())) > 0)
  {
    // body never grows past maxBytes, so the subtraction cannot wrap. With a limit of 65536 and
    // 60000 bytes held, 5536 are left and a chunk of 8000 ends as TOO_LARGE.
    if (static_cast<size_t>(count) > request.maxBytes - result.body.size())
    {
      result.outcome = TransferOutcome::TOO_LARGE;
      result.body.clear();
      result.status = Transfer::StatusOf(kit::ResponseStatusLine(file));
      file.Close();
      return result;
    }
    result.body.append(buffer.data(), static_cast<size_t>(count));
  }
  result.status = Transfer::StatusOf(kit::ResponseStatusLine(file));
  file.Close();
  // An end of data without a status line is no answer. abandoned is tested again because count is
  // also still 0 when the loop never read.
  if (count == 0 && result.status > 0 && !abandoned)
    result.outcome = result.status >= 400 ? TransferOutcome::REFUSED : TransferOutcome::ANSWERED;
  if (result.outcome != TransferOutcome::ANSWERED)
    result.body.clear();
  return result;
}

void Work(std::shared_ptr<Exchange> exchange)
{
  TransferResult result = Perform(exchange->request, exchange->abandoned);
  {
    sync::MutexLock lock(exchange->mutex);
    exchange->result = std::move(result);
    exchange->done = true;
  }
  exchange->finished.NotifyAll();
  // Let go before the count drops, so that a worker counted as ended no longer holds the exchange.
  exchange.reset();

  Workers& workers = RunningWorkers();
  sync::MutexLock lock(workers.mutex);
  --workers.running;
  workers.idle.NotifyAll();
}

} // namespace

TransferResult Transfer::Run(TransferRequest request, const StopSignal* stop)
{
  if (stop && stop->IsRaised())
    return {TransferOutcome::STOPPED, 0, {}};

  // Taken before the request is moved into the exchange, and before the thread starts, so that
  // starting it counts too.
  const auto deadline = std::chrono::steady_clock::now() + request.deadline;
  auto exchange = std::make_shared<Exchange>(std::move(request));
  {
    Workers& workers = RunningWorkers();
    sync::MutexLock lock(workers.mutex);
    // Raised here and not in the worker: otherwise WaitForAbandoned could see 0 while a thread was
    // just starting.
    ++workers.running;
  }
  std::thread worker(Work, exchange);

  sync::RelockableMutexLock lock(exchange->mutex);
  while (!exchange->done)
  {
    const auto now = std::chrono::steady_clock::now();
    TransferOutcome givenUp = TransferOutcome::TIMED_OUT;
    if (now < deadline)
    {
      // Waits at most 50 ms, or less when the deadline is nearer: with 20 ms left it waits 20 ms,
      // and the next round reports TIMED_OUT.
      if (exchange->finished.WaitUntil(exchange->mutex, std::min(deadline, now + STOP_CHECK),
                                       [&exchange]() REQUIRES(exchange->mutex)
                                       { return exchange->done; }))
        break;
      if (!stop || !stop->IsRaised())
        continue;
      givenUp = TransferOutcome::STOPPED;
    }
    exchange->abandoned = true;
    // A std::thread destroyed while joinable ends the program, so it must be detached here. The
    // worker's own shared_ptr keeps the exchange alive.
    worker.detach();
    return {givenUp, 0, {}};
  }
  TransferResult result = std::move(exchange->result);
  lock.Unlock();
  // The worker is ending: joined, so that no thread of a finished request outlives it.
  worker.join();
  return result;
}

bool Transfer::WaitForAbandoned(std::chrono::milliseconds timeout)
{
  Workers& workers = RunningWorkers();
  sync::MutexLock lock(workers.mutex);
  // running counts every worker, including those whose caller still waits in Run.
  return workers.idle.WaitFor(workers.mutex, timeout,
                              [&workers]() REQUIRES(workers.mutex)
                              { return workers.running == 0; });
}

int Transfer::StatusOf(std::string_view statusLine)
{
  constexpr std::string_view PROTOCOL = "HTTP/";
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  if (statusLine.substr(0, PROTOCOL.size()) != PROTOCOL)
    return 0;
  std::string_view rest = statusLine.substr(PROTOCOL.size());
  const size_t versionEnd = rest.find(' ');
  const std::string_view version = rest.substr(0, versionEnd);
  // Accepts one digit, or digit, dot, digit: "HTTP/2 204" passes with "2", "HTTP/1.10 200" gives
  // 0.
  const bool versionValid =
      (version.size() == 1 && isDigit(version[0])) ||
      (version.size() == 3 && isDigit(version[0]) && version[1] == '.' && isDigit(version[2]));
  if (!versionValid || versionEnd == std::string_view::npos)
    return 0;
  rest = rest.substr(versionEnd + 1);
  // The line may keep the end of line it came with.
  if (rest.size() < 3 || !std::all_of(rest.begin(), rest.begin() + 3, isDigit) ||
      (rest.size() > 3 && rest[3] != ' ' && rest[3] != '\r' && rest[3] != '\n'))
    return 0;
  const int status = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
  return status >= 100 && status <= 599 ? status : 0;
}

const char* Transfer::Describe(TransferOutcome outcome)
{
  switch (outcome)
  {
  case TransferOutcome::ANSWERED:
    return "answered";
  case TransferOutcome::REFUSED:
    return "refused";
  case TransferOutcome::UNREACHABLE:
    return "no answer";
  case TransferOutcome::TOO_LARGE:
    return "answer too large";
  case TransferOutcome::TIMED_OUT:
    return "timed out";
  case TransferOutcome::STOPPED:
    return "stopped";
  }
  // Reached only by a value outside the enumeration.
  return "";
}

} // namespace orvane::utilities
