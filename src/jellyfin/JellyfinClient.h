// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "utilities/Clock.h"
#include "utilities/Logger.h"
#include "utilities/Transfer.h"

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace orvane::settings
{
class InstanceSettings;
} // namespace orvane::settings

namespace orvane::jellyfin
{
class QueryResult;

// What "/System/Info/Public" tells without sign-in.
struct ServerInfo
{
  std::string name;
  std::string id; // stays the same whatever address reaches the server
  std::string version;
};

// How a check of the stored token ended.
enum class TokenCheck
{
  ACCEPTED,
  REJECTED,  // the server answered 401 or 403: the user must sign in again
  NO_ANSWER, // unreachable, timed out, stopped, or the server failed (5xx)
};

// The one gateway to the Jellyfin server's HTTP API. Every request opens and closes its own curl
// handle through Kodi and blocks the calling thread, so one client may serve several threads at
// once; it ends at its endpoint's deadline, or at once when the instance stops. A failed request
// never throws: it is logged once (with the URL redacted) and answers a null value or false. A
// client that has been handed out is only read: its credentials change only through sign-in,
// which the sign-in flows do on clients of their own.
class JellyfinClient
{
public:
  // What a request came back with: its JSON (null when there was none to read) and how the
  // exchange ended.
  struct Answer
  {
    Json::Value json;
    utilities::TransferOutcome outcome;
    int status; // the HTTP status, 0 when none came
    bool Answered() const { return outcome == utilities::TransferOutcome::ANSWERED; }
  };

  // Copies the stored token and user id; makes no request. The clock times the pauses between
  // attempts; a raised stop ends requests and pauses at once.
  explicit JellyfinClient(
      std::shared_ptr<settings::InstanceSettings> settings,
      std::shared_ptr<const utilities::Clock> clock = utilities::Clock::System(),
      std::shared_ptr<const utilities::StopSignal> stop = nullptr);

  const std::string& GetAccessToken() const { return accessToken; }
  const std::string& GetUserId() const { return userId; }
  // Raised when the instance stops; may be null.
  const utilities::StopSignal* GetStopSignal() const { return stop.get(); }
  // A token and a user id to check: without them no token check asks the server.
  bool HasCredentials() const { return !accessToken.empty() && !userId.empty(); }

  // ---- request layer ----

  // The server's base URL followed by path ("/..." with an optional query), unchanged.
  std::string BuildUrl(const std::string& path) const;
  // The "MediaBrowser" authorization value every request carries.
  std::string BuildAuthHeader() const;
  // One request to an absolute URL: GET for an empty body, otherwise POST with that body. ok
  // (optional) becomes true once the server answered with a success status, whatever the body;
  // only an answer over the size limit turns it false again. Without ok the caller needs the
  // JSON: an answer without body is then a failure, logged as such.
  Json::Value DoRequest(const std::string& url, const std::string& body, bool* ok);
  // The same request, answering how it ended as well.
  Answer Request(const std::string& url, const std::string& body);
  Json::Value SendGet(const std::string& path);
  // A request (GET for an empty body, else POST) whose answer is a query result, kept as text and
  // split into its items, each parsed only when the caller asks for it: for lists too large to
  // parse whole. False, after logging at error level, when the request failed or the answer is
  // no query result.
  bool SendQueryResult(const std::string& path, const std::string& body, QueryResult& result);
  // POST callers send at least "{}": an empty body would make a GET.
  Json::Value SendPost(const std::string& path, const std::string& body);
  // For endpoints whose answer is not needed: true when the request succeeded. The answer is
  // read (to the size limit) but not parsed.
  bool SendPostExpectSuccess(const std::string& path, const std::string& body);
  // DELETE; the answer's body is not read.
  bool SendDelete(const std::string& path) { return IsSuccessStatus(SendDeleteForStatus(path)); }
  // DELETE for callers that tell the user why it failed: the answer's HTTP status, 0 when no
  // answer came. A refusal (4xx) is an answer too.
  int SendDeleteForStatus(const std::string& path);
  static bool IsSuccessStatus(int status) { return status >= 200 && status < 300; }
  static std::string Base64Encode(const std::string& data);
  // The level a caller logs an answer it cannot use at. Every failed request was logged once,
  // at error level, when it failed (its answer is null), so what the caller adds is a warning;
  // an answer that came but lacks what the caller needs is the caller's to log as the error.
  static utilities::LogLevel LevelForUnusable(const Json::Value& answer);

  // ---- session and server API ----

  // True when the stored token is accepted; up to four checks, two seconds apart. Never throws.
  bool Authenticate();
  // One check of the token against "/Users/<userId>".
  bool ValidateToken() { return CheckToken() == TokenCheck::ACCEPTED; }
  TokenCheck CheckToken();
  // Signs in; on success the new credentials are adopted and stored in the settings.
  bool AuthenticateByPassword(const std::string& username, const std::string& password);
  void SetAuthFromResponse(const Json::Value& response);
  // False only when the server answers plainly that Quick Connect is switched off.
  bool IsQuickConnectEnabled();
  // Starts a Quick Connect request; code receives the code for the user to approve.
  bool StartQuickConnect(std::string& code);
  // One poll of the pending request. True once it was approved and exchanged for credentials,
  // which are then adopted, stored and copied to the outputs.
  bool CheckQuickConnect(std::string& userIdOut, std::string& accessTokenOut);
  // True while a started request is still waiting for approval; false once it succeeded or its
  // exchange failed.
  bool IsQuickConnectPending() const { return !quickConnectSecret.empty(); }
  // Asks the server to revoke the token; the client itself keeps it.
  void Logout();
  // The server's public information (no sign-in needed); false, after logging, when the answer
  // lacks the name or the id. outcome (optional) tells how the request ended.
  bool FetchServerInfo(ServerInfo& info, utilities::TransferOutcome* outcome = nullptr);
  // The user record "/Users/<id>", or a null value.
  Json::Value GetUser(const std::string& id);
  // Free plus used and used bytes of the first "Recordings" library. Never throws. After one
  // failed request the client answers false without asking again.
  bool GetStorageInfo(uint64_t& total, uint64_t& used);
  std::string GetBaseUrl() const;
  std::string BuildImageUrl(const std::string& itemId, const std::string& tag) const;

private:
  // The request and its JSON; an answer without JSON is logged as a failure when jsonNeeded.
  Answer Fetch(const std::string& url, const std::string& body, bool jsonNeeded);
  // Sends the request with the endpoint's size limit and deadline, and logs a failure once.
  utilities::TransferResult Exchange(const std::string& method, const std::string& url,
                                     const std::string& body) const;
  bool AuthenticateInternal();
  bool GetStorageInfoInternal(uint64_t& total, uint64_t& used);

  std::shared_ptr<settings::InstanceSettings> settings;
  std::string accessToken;
  std::string userId;
  std::string quickConnectSecret;
  std::shared_ptr<const utilities::Clock> clock;
  std::shared_ptr<const utilities::StopSignal> stop;
  std::atomic<bool> storageUnavailable{false};
};

} // namespace orvane::jellyfin
