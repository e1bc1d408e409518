// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "jellyfin/Request.h"
#include "utilities/Clock.h"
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

// What "/System/Info/Public" tells without sign-in.
struct ServerInfo
{
  std::string name;
  std::string id; // stays the same whatever address reaches the server
  std::string version;
};

// The one gateway to the Jellyfin server's HTTP API. Every request opens and closes its own curl
// handle through Kodi and blocks the calling thread, so one client may serve several threads at
// once; it ends at its endpoint's deadline, or at once when the instance stops. A failed request
// never throws: it is logged once (with the URL redacted) and its response tells why. A client that
// has been handed out is only read: its credentials change only through sign-in, which the sign-in
// flows do on clients of their own.
class JellyfinClient
{
public:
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
  // The one way to ask the server. Its failure is logged once, at error level (a stop at info
  // level); an answer over the size limit fails, except a deletion's, whose body is not read.
  Response Send(const Request& request);
  static std::string Base64Encode(const std::string& data);

  // ---- session and server API ----

  // True when the stored token is accepted; up to four checks, two seconds apart. Never throws.
  bool Authenticate();
  // One check of the token against "/Users/<userId>".
  bool ValidateToken() { return CheckToken() == Failure::NONE; }
  // NONE when the token is accepted; UNAUTHORIZED when the user must sign in again.
  Failure CheckToken();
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
  // The server's public information (no sign-in needed). UNUSABLE_ANSWER, after logging, when
  // the answer lacks the name or the id; NO_ANSWER for a 5xx status as for no answer at all.
  Failure FetchServerInfo(ServerInfo& info);
  // The user record "/Users/<id>", or a null value.
  Json::Value GetUser(const std::string& id);
  // Free plus used and used bytes of the first "Recordings" library. Never throws. After one
  // failed request the client answers false without asking again.
  bool GetStorageInfo(uint64_t& total, uint64_t& used);
  std::string GetBaseUrl() const;
  std::string BuildImageUrl(const std::string& itemId, const std::string& tag) const;

private:
  // Sends the request to url with the endpoint's size limit and deadline (or the request's own,
  // when sooner).
  utilities::TransferResult Exchange(const Request& request, const std::string& url) const;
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
