// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "jellyfin/QueryResult.h"
#include "utilities/Logger.h"

#include <json/json.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace orvane::jellyfin
{

// Why a request to the server, or the use of its answer, failed.
enum class Failure
{
  NONE,
  NO_ANSWER,       // unreachable, or no whole answer before the endpoint's deadline
  STOPPED,         // the instance stopped meanwhile
  TOO_LARGE,       // the answer passed the endpoint's size limit
  UNAUTHORIZED,    // 401 or 403: the token is no longer accepted, or the user may not do this
  REFUSED,         // any other status of 400 and above
  UNUSABLE_ANSWER, // a success status, but not the answer the caller needs
};

// What the caller reads from an answer.
enum class Expect
{
  STATUS, // its status only: the body is read to the size limit, never parsed
  JSON,   // its body parsed whole; a body without JSON is an UNUSABLE_ANSWER
  ITEMS,  // a query result kept as text, each item parsed when asked for: for large lists
};

// One request to the server; its deadline and size limit are those of its endpoint.
struct Request
{
  std::string method; // GET, POST (with a body, at least "{}") or DELETE
  std::string target; // a path of the server's API ("/..." with an optional query) or a URL
  std::string body;
  Expect expect = Expect::JSON;
  // The caller's own deadline, when it must answer Kodi sooner than the endpoint's allows.
  std::optional<std::chrono::steady_clock::time_point> notAfter;

  static Request Get(std::string target, Expect expect = Expect::JSON)
  {
    return {"GET", std::move(target), "", expect, std::nullopt};
  }
  static Request Post(std::string target, std::string body, Expect expect)
  {
    return {"POST", std::move(target), std::move(body), expect, std::nullopt};
  }
  Request NotAfter(std::chrono::steady_clock::time_point deadline) &&
  {
    notAfter = deadline;
    return std::move(*this);
  }
  // A deletion's answer is never read: its status is enough.
  static Request Delete(std::string target)
  {
    return {"DELETE", std::move(target), "", Expect::STATUS, std::nullopt};
  }
};

// How a request ended, and what it brought when it succeeded.
struct Response
{
  Failure failure = Failure::NO_ANSWER;
  int status = 0;   // the HTTP status, 0 when none came
  Json::Value json; // the answer, when JSON was expected; otherwise null
  // The answer split into its items, when ITEMS were expected and it succeeded.
  std::unique_ptr<QueryResult> items;

  bool Succeeded() const { return failure == Failure::NONE; }
  // Why a caller could not use this answer: the request's failure, or an answer that lacks what
  // the caller needs.
  Failure Unusable() const { return Succeeded() ? Failure::UNUSABLE_ANSWER : failure; }
  // The level at which a caller logs that it could not use this answer. A failed request logged
  // its error when it failed, so the caller adds a warning; an answer that came but lacks what
  // the caller needs is the caller's to log as the error.
  utilities::LogLevel LevelForCaller() const
  {
    return Succeeded() ? utilities::LEVEL_ERROR : utilities::LEVEL_WARNING;
  }
};

} // namespace orvane::jellyfin
