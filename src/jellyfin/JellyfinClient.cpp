// SPDX-License-Identifier: GPL-2.0-or-later
#include "JellyfinClient.h"

#include "jellyfin/AnswerValues.h"
#include "jellyfin/QueryResult.h"
#include "kit/AddonVersion.h"
#include "kit/DevKit.h"
#include "settings/InstanceSettings.h"
#include "utilities/Logger.h"
#include "utilities/WebUtils.h"

#include <algorithm>
#include <memory>

namespace orvane::jellyfin
{

using utilities::LEVEL_ERROR;
using utilities::LEVEL_INFO;
using utilities::LEVEL_WARNING;
using utilities::Logger;
using utilities::WebUtils;

namespace
{

constexpr int TOKEN_CHECK_ATTEMPTS = 4;
constexpr std::chrono::milliseconds TOKEN_CHECK_PAUSE{2000};
// jsoncpp spends about a hundred bytes per value it holds, whatever the answer's text: beyond
// this many values (a channel list of 10,000 channels has about 600,000) an answer is refused
// before it is parsed, so that no answer makes the add-on hold more than about 256 MiB.
constexpr size_t MAX_ANSWER_VALUES = 2000000;

constexpr size_t MiB = 1024 * 1024;
using std::chrono::seconds;

// What one answer may cost, by endpoint: sized from the real answers with room to spare (a
// channel list of 10,000 channels is about 9 MB; a guide batch, a PlaybackInfo or a sign-in
// answer is small), and how long the exchange may take. Kodi waits on some of these calls
// (stream properties, drive space), so only the lists the add-on loads in the background get
// long deadlines.
struct AnswerLimit
{
  const char* pathPrefix;
  size_t maxBytes;
  std::chrono::milliseconds deadline;
};
constexpr AnswerLimit ANSWER_LIMITS[] = {
    {"/LiveTv/Channels", 24 * MiB, seconds(120)},
    {"/LiveTv/Programs", 16 * MiB, seconds(90)},
    {"/LiveTv/Recordings", 16 * MiB, seconds(60)},
    // One timer, read and written back by a margin change on Kodi's thread.
    {"/LiveTv/Timers/", 1 * MiB, seconds(15)},
    {"/LiveTv/Timers", 8 * MiB, seconds(30)},
    {"/LiveTv/SeriesTimers", 8 * MiB, seconds(30)},
    {"/Items/", 4 * MiB, seconds(20)},
};
constexpr AnswerLimit DEFAULT_LIMIT{"", 1 * MiB, seconds(15)};

const AnswerLimit& LimitFor(const std::string& url, const std::string& baseUrl)
{
  const size_t pathStart = url.compare(0, baseUrl.size(), baseUrl) == 0 ? baseUrl.size() : 0;
  for (const AnswerLimit& limit : ANSWER_LIMITS)
  {
    if (url.compare(pathStart, std::char_traits<char>::length(limit.pathPrefix),
                    limit.pathPrefix) == 0)
      return limit;
  }
  return DEFAULT_LIMIT;
}

// A value placed between double quotes of the authorization header: quotes and line breaks
// would end the value or the header.
std::string QuotedValue(std::string text)
{
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](char c) { return c == '"' || c == '\r' || c == '\n'; }),
             text.end());
  return "\"" + text + "\"";
}

// The JSON values (and object members) of text, roughly: one per opening bracket, comma or
// colon outside strings. Linear, and far cheaper than the parse it guards.
size_t CountJsonValues(const std::string& text)
{
  size_t count = 1;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i)
  {
    const char c = text[i];
    if (inString)
    {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    }
    else if (c == '"')
      inString = true;
    else if (c == '[' || c == '{' || c == ',' || c == ':')
      ++count;
  }
  return count;
}

// A body of too many values is refused before jsoncpp builds its tree.
bool ParseJson(const std::string& text, Json::Value& root, std::string& errors)
{
  if (CountJsonValues(text) > MAX_ANSWER_VALUES)
  {
    errors = "more than " + std::to_string(MAX_ANSWER_VALUES) + " values";
    return false;
  }
  // Parsed in place: a stream would copy the answer twice more.
  return ParseJsonText(text, root, errors);
}

// The request layer's lines name the one function that sends.
constexpr const char* SENDER = "Send";

void LogFailedExchange(const std::string& method, const std::string& url,
                       const utilities::TransferResult& result, size_t maxBytes)
{
  const std::string shown = WebUtils::RedactUrl(url);
  switch (result.outcome)
  {
  case utilities::TransferOutcome::ANSWERED:
    break;
  case utilities::TransferOutcome::TOO_LARGE:
    Logger::Log(LEVEL_ERROR, "%s - Response exceeds %zu MB, aborting: %s", SENDER, maxBytes / MiB,
                shown.c_str());
    break;
  case utilities::TransferOutcome::STOPPED:
    Logger::Log(LEVEL_INFO, "%s - Abandoned at shutdown: %s", SENDER, shown.c_str());
    break;
  case utilities::TransferOutcome::REFUSED:
    Logger::Log(LEVEL_ERROR, "%s - %s failed with status %d for: %s", SENDER, method.c_str(),
                result.status, shown.c_str());
    break;
  default:
    Logger::Log(LEVEL_ERROR, "%s - %s failed (%s) for: %s", SENDER, method.c_str(),
                utilities::Transfer::Describe(result.outcome), shown.c_str());
    break;
  }
}

Failure FailureOf(const utilities::TransferResult& result)
{
  switch (result.outcome)
  {
  case utilities::TransferOutcome::ANSWERED:
    return Failure::NONE;
  case utilities::TransferOutcome::REFUSED:
    return result.status == 401 || result.status == 403 ? Failure::UNAUTHORIZED : Failure::REFUSED;
  case utilities::TransferOutcome::TOO_LARGE:
    return Failure::TOO_LARGE;
  case utilities::TransferOutcome::STOPPED:
    return Failure::STOPPED;
  default:
    return Failure::NO_ANSWER;
  }
}

// The body parsed into the response's JSON; false, after logging, when it holds none.
bool ReadJson(const std::string& body, const std::string& shownUrl, Response& response)
{
  std::string errors;
  if (!body.empty() && !ParseJson(body, response.json, errors))
  {
    Logger::Log(LEVEL_ERROR, "%s - JSON parse error: %s (url: %s)", SENDER, errors.c_str(),
                shownUrl.c_str());
    response.json = Json::Value();
    return false;
  }
  if (response.json.isNull())
  {
    Logger::Log(LEVEL_ERROR, "%s - Empty answer from: %s", SENDER, shownUrl.c_str());
    return false;
  }
  return true;
}

// The body split into the response's items; false, after logging, when it is no query result.
bool ReadItems(std::string& body, const std::string& shownUrl, Response& response)
{
  std::string errors;
  auto items = std::make_unique<QueryResult>();
  // Split keeps where each item is: the same bound on values as a whole parse.
  if (CountJsonValues(body) > MAX_ANSWER_VALUES)
    errors = "more than " + std::to_string(MAX_ANSWER_VALUES) + " values";
  else if (items->Split(std::move(body), errors))
  {
    response.items = std::move(items);
    return true;
  }
  Logger::Log(LEVEL_ERROR, "%s - JSON parse error: %s (url: %s)", SENDER, errors.c_str(),
              shownUrl.c_str());
  return false;
}

std::string WriteCompact(const Json::Value& value)
{
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

} // namespace

JellyfinClient::JellyfinClient(std::shared_ptr<settings::InstanceSettings> instanceSettings,
                               std::shared_ptr<const utilities::Clock> instanceClock,
                               std::shared_ptr<const utilities::StopSignal> instanceStop)
    : settings(std::move(instanceSettings)), accessToken(settings->GetJellyfinAccessToken()),
      userId(settings->GetJellyfinUserId()), clock(std::move(instanceClock)),
      stop(std::move(instanceStop))
{
}

// ---- request layer ----------------------------------------------------------------------------

std::string JellyfinClient::BuildUrl(const std::string& path) const
{
  return settings->GetJellyfinBaseUrl() + path;
}

std::string JellyfinClient::BuildAuthHeader() const
{
  std::string header = "MediaBrowser Client=\"Nivra PVR\", Device=\"Kodi\"";
  header += ", DeviceId=" + QuotedValue(settings->GetDeviceId());
  header += std::string(", Version=\"") + kit::ADDON_CLIENT_VERSION + "\"";
  if (!accessToken.empty())
    header += ", Token=" + QuotedValue(accessToken);
  return header;
}

utilities::TransferResult JellyfinClient::Exchange(const Request& sent,
                                                   const std::string& url) const
{
  const std::string& method = sent.method;
  const std::string& body = sent.body;
  utilities::TransferRequest request;
  request.url = url;
  request.method = method;
  request.body = body;
  request.headers = {{"Authorization", BuildAuthHeader()},
                     {"Content-Type", "application/json"},
                     {"Connection", "close"}};
  request.protocolOptions = {{"connection-timeout", "10"}, {"acceptencoding", "gzip, deflate"}};
  if (!body.empty())
    request.protocolOptions.emplace_back("postdata", Base64Encode(body));
  const AnswerLimit& limit = LimitFor(url, settings->GetJellyfinBaseUrl());
  request.maxBytes = limit.maxBytes;
  request.deadline = limit.deadline;
  if (sent.notAfter)
    request.deadline = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      *sent.notAfter - std::chrono::steady_clock::now()),
                                  std::chrono::milliseconds(0), limit.deadline);

  utilities::TransferResult result = utilities::Transfer::Run(std::move(request), stop.get());
  // A deletion's answer is not needed: a success status is enough, however long the body.
  if (method == "DELETE" && result.outcome == utilities::TransferOutcome::TOO_LARGE &&
      result.status >= 200 && result.status < 300)
    result.outcome = utilities::TransferOutcome::ANSWERED;
  if (result.outcome != utilities::TransferOutcome::ANSWERED)
    LogFailedExchange(method, url, result, limit.maxBytes);
  return result;
}

Response JellyfinClient::Send(const Request& request)
{
  const std::string url =
      request.target.rfind('/', 0) == 0 ? BuildUrl(request.target) : request.target;
  utilities::TransferResult exchanged = Exchange(request, url);
  Response response;
  response.status = exchanged.status;
  response.failure = FailureOf(exchanged);
  if (!response.Succeeded())
    return response;

  if (request.expect == Expect::STATUS)
    return response;
  const std::string shownUrl = WebUtils::RedactUrl(url);
  const bool read = request.expect == Expect::JSON ? ReadJson(exchanged.body, shownUrl, response)
                                                   : ReadItems(exchanged.body, shownUrl, response);
  if (!read)
    response.failure = Failure::UNUSABLE_ANSWER;
  return response;
}

std::string JellyfinClient::Base64Encode(const std::string& data)
{
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  encoded.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3)
  {
    const uint32_t group = (static_cast<uint8_t>(data[i]) << 16) |
                           (static_cast<uint8_t>(data[i + 1]) << 8) |
                           static_cast<uint8_t>(data[i + 2]);
    encoded += alphabet[(group >> 18) & 0x3f];
    encoded += alphabet[(group >> 12) & 0x3f];
    encoded += alphabet[(group >> 6) & 0x3f];
    encoded += alphabet[group & 0x3f];
  }
  const size_t rest = data.size() - i;
  if (rest > 0)
  {
    uint32_t group = static_cast<uint8_t>(data[i]) << 16;
    if (rest == 2)
      group |= static_cast<uint8_t>(data[i + 1]) << 8;
    encoded += alphabet[(group >> 18) & 0x3f];
    encoded += alphabet[(group >> 12) & 0x3f];
    encoded += rest == 2 ? alphabet[(group >> 6) & 0x3f] : '=';
    encoded += '=';
  }
  return encoded;
}

// ---- session and server API -------------------------------------------------------------------

bool JellyfinClient::Authenticate()
{
  try
  {
    return AuthenticateInternal();
  }
  catch (const std::exception& e)
  {
    Logger::Log(LEVEL_ERROR, "%s - Exception validating token: %s", __func__, e.what());
    return false;
  }
}

bool JellyfinClient::AuthenticateInternal()
{
  if (!HasCredentials())
    return false;

  for (int attempt = 1; attempt <= TOKEN_CHECK_ATTEMPTS; ++attempt)
  {
    if (ValidateToken())
    {
      Logger::Log(LEVEL_INFO, "%s - Existing token is valid for user %s", __func__, userId.c_str());
      return true;
    }
    // The server may still be starting; a rejected token is only known after every attempt.
    if (attempt < TOKEN_CHECK_ATTEMPTS)
      if (!clock->Sleep(TOKEN_CHECK_PAUSE, stop.get()))
        return false;
  }
  Logger::Log(LEVEL_WARNING,
              "%s - Could not validate stored token after %d attempts (server not ready or token "
              "expired); keeping credentials for retry",
              __func__, TOKEN_CHECK_ATTEMPTS);
  return false;
}

Failure JellyfinClient::CheckToken()
{
  if (!HasCredentials())
    return Failure::NO_ANSWER;
  const Response user = Send(Request::Get("/Users/" + WebUtils::UrlEncode(userId)));
  if (!TextMember(user.json, "Id").empty())
    return Failure::NONE;
  Logger::Log(user.LevelForCaller(), "%s - The server did not confirm the token", __func__);
  return user.Unusable();
}

Json::Value JellyfinClient::GetUser(const std::string& id)
{
  return Send(Request::Get("/Users/" + WebUtils::UrlEncode(id))).json;
}

bool JellyfinClient::AuthenticateByPassword(const std::string& username,
                                            const std::string& password)
{
  Json::Value request(Json::objectValue);
  request["Username"] = username;
  request["Pw"] = password;
  const Response response =
      Send(Request::Post("/Users/AuthenticateByName", WriteCompact(request), Expect::JSON));
  if (TextMember(response.json, "AccessToken").empty())
  {
    Logger::Log(response.LevelForCaller(), "%s - Authentication failed for user '%s'", __func__,
                username.c_str());
    return false;
  }
  SetAuthFromResponse(response.json);
  return true;
}

void JellyfinClient::SetAuthFromResponse(const Json::Value& response)
{
  accessToken = TextMember(response, "AccessToken");
  const Json::Value user = response.isObject() ? response["User"] : Json::Value();
  const std::string id = TextMember(user, "Id");
  if (!id.empty())
    userId = id;
  const std::string name = TextMember(user, "Name");
  if (!name.empty())
    settings->SetJellyfinDisplayUsername(name);
  settings->SetJellyfinAccessToken(accessToken);
  settings->SetJellyfinUserId(userId);
  Logger::Log(LEVEL_INFO, "%s - Authenticated, userId: %s", __func__, userId.c_str());
}

bool JellyfinClient::IsQuickConnectEnabled()
{
  const Json::Value enabled = Send(Request::Get("/QuickConnect/Enabled")).json;
  if (!enabled.isBool())
  {
    if (!enabled.isNull())
      Logger::Log(LEVEL_ERROR, "%s - Quick Connect availability answered without a boolean",
                  __func__);
    Logger::Log(LEVEL_INFO, "%s - Quick Connect availability unknown; offering it anyway",
                __func__);
    return true;
  }
  return enabled.asBool();
}

bool JellyfinClient::StartQuickConnect(std::string& code)
{
  Logger::Log(LEVEL_INFO, "%s - Initiating Quick Connect", __func__);
  const Response response = Send(Request::Post("/QuickConnect/Initiate", "{}", Expect::JSON));
  const std::string issuedCode = TextMember(response.json, "Code");
  const std::string secret = TextMember(response.json, "Secret");
  if (issuedCode.empty() || secret.empty())
  {
    Logger::Log(response.LevelForCaller(), "%s - Quick Connect initiation failed", __func__);
    return false;
  }
  code = issuedCode;
  quickConnectSecret = secret;
  Logger::Log(LEVEL_INFO, "%s - Quick Connect code: %s", __func__, code.c_str());
  return true;
}

bool JellyfinClient::CheckQuickConnect(std::string& userIdOut, std::string& accessTokenOut)
{
  if (quickConnectSecret.empty())
    return false;

  const Response state =
      Send(Request::Get("/QuickConnect/Connect?secret=" + WebUtils::UrlEncode(quickConnectSecret)));
  // Not answered or not approved yet: the request stays pending for the next poll.
  const Json::Value approved = state.json.isObject() ? state.json["Authenticated"] : Json::Value();
  if (!approved.isBool())
  {
    Logger::Log(state.LevelForCaller(), "%s - Quick Connect state unknown; asking again", __func__);
    return false;
  }
  if (!approved.asBool())
    return false;

  Logger::Log(LEVEL_INFO, "%s - Quick Connect authorized, exchanging for access token", __func__);
  Json::Value request(Json::objectValue);
  request["Secret"] = quickConnectSecret;
  const Response response = Send(
      Request::Post("/Users/AuthenticateWithQuickConnect", WriteCompact(request), Expect::JSON));
  // An answer without a token would replace the stored credentials by none.
  const bool exchanged = !TextMember(response.json, "AccessToken").empty();
  if (exchanged)
    SetAuthFromResponse(response.json);

  quickConnectSecret.clear();
  if (!exchanged || userId.empty())
  {
    Logger::Log(exchanged ? LEVEL_ERROR : response.LevelForCaller(),
                "%s - Quick Connect authorized but token exchange failed", __func__);
    return false;
  }
  userIdOut = userId;
  accessTokenOut = accessToken;
  Logger::Log(LEVEL_INFO, "%s - Quick Connect authenticated, userId: %s", __func__, userId.c_str());
  return true;
}

void JellyfinClient::Logout()
{
  if (accessToken.empty())
    return;
  Send(Request::Post("/Sessions/Logout", "{}", Expect::STATUS));
  Logger::Log(LEVEL_INFO, "%s - Requested server-side token revocation", __func__);
}

Failure JellyfinClient::FetchServerInfo(ServerInfo& info)
{
  const Response response = Send(Request::Get("/System/Info/Public"));
  const Json::Value& answer = response.json;
  ServerInfo read{TextMember(answer, "ServerName"), TextMember(answer, "Id"),
                  TextMember(answer, "Version")};
  // A server still starting, or a proxy whose server is down (502, 503): none answers yet.
  if (response.status >= 500)
    return Failure::NO_ANSWER;
  if (read.name.empty() || read.id.empty())
  {
    Logger::Log(response.LevelForCaller(), "%s - No server name or id in the answer", __func__);
    return response.Unusable();
  }
  info = std::move(read);
  return Failure::NONE;
}

bool JellyfinClient::GetStorageInfo(uint64_t& total, uint64_t& used)
{
  try
  {
    return GetStorageInfoInternal(total, used);
  }
  catch (const std::exception& e)
  {
    Logger::Log(LEVEL_ERROR, "%s - Exception parsing storage info: %s", __func__, e.what());
    return false;
  }
}

bool JellyfinClient::GetStorageInfoInternal(uint64_t& total, uint64_t& used)
{
  // Kodi asks for the drive space every few seconds. Servers before 10.11 do not know the
  // endpoint and others refuse it to users who are not administrators: once it failed, this
  // client does not ask again (the next connection's client will), so the log is not flooded.
  if (storageUnavailable)
    return false;
  const Response storage = Send(Request::Get("/System/Info/Storage"));
  const Json::Value libraries = storage.json.isObject() ? storage.json["Libraries"] : Json::Value();
  bool named = libraries.isArray();
  for (const Json::Value& library : libraries)
    named = named && !TextMember(library, "Name").empty();
  if (!named)
  {
    Logger::Log(storage.LevelForCaller(), "%s - No storage information in the answer", __func__);
    storageUnavailable = true;
    return false;
  }

  total = 0;
  used = 0;
  for (const Json::Value& library : libraries)
  {
    if (TextMember(library, "Name") != "Recordings")
      continue;
    const Json::Value& folders = library["Folders"];
    if (folders.empty())
      return false;
    // The server reports -1 for a folder it could not examine.
    const auto bytes = [](const Json::Value& value) -> uint64_t
    { return value.isUInt64() ? value.asUInt64() : 0; };
    const uint64_t free = bytes(folders[0]["FreeSpace"]);
    used = bytes(folders[0]["UsedSpace"]);
    total = free + used;
    return true;
  }
  return false;
}

std::string JellyfinClient::GetBaseUrl() const
{
  return settings->GetJellyfinBaseUrl();
}

std::string JellyfinClient::BuildImageUrl(const std::string& itemId, const std::string& tag) const
{
  std::string url = GetBaseUrl() + "/Items/" + itemId + "/Images/Primary";
  if (!tag.empty())
    url += "?tag=" + tag;
  return url;
}

} // namespace orvane::jellyfin
