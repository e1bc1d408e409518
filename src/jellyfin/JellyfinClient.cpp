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
    {"/LiveTv/Channels", 24 * MiB, seconds(120)},   {"/LiveTv/Programs", 16 * MiB, seconds(90)},
    {"/LiveTv/Recordings", 16 * MiB, seconds(60)},  {"/LiveTv/Timers", 8 * MiB, seconds(30)},
    {"/LiveTv/SeriesTimers", 8 * MiB, seconds(30)}, {"/Items/", 4 * MiB, seconds(20)},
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
  header += ", Version=\"" ADDON_CLIENT_VERSION "\"";
  if (!accessToken.empty())
    header += ", Token=" + QuotedValue(accessToken);
  return header;
}

utilities::TransferResult JellyfinClient::Exchange(const std::string& method,
                                                   const std::string& url,
                                                   const std::string& body) const
{
  // A deletion's answer is not needed: a success status is enough, however long the body.
  const bool bodyNeeded = method != "DELETE";
  const AnswerLimit& limit = LimitFor(url, settings->GetJellyfinBaseUrl());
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
  request.maxBytes = limit.maxBytes;
  request.deadline = limit.deadline;

  utilities::TransferResult result = utilities::Transfer::Run(std::move(request), stop.get());
  if (!bodyNeeded && result.outcome == utilities::TransferOutcome::TOO_LARGE &&
      result.status >= 200 && result.status < 300)
    result.outcome = utilities::TransferOutcome::ANSWERED;
  // The request layer's lines name the operation that failed: DoRequest for every request with
  // an answer, SendDelete for deletions.
  const char* const function = method == "DELETE" ? "SendDelete" : "DoRequest";
  const std::string shown = WebUtils::RedactUrl(url);
  switch (result.outcome)
  {
  case utilities::TransferOutcome::ANSWERED:
    break;
  case utilities::TransferOutcome::TOO_LARGE:
    Logger::Log(LEVEL_ERROR, "%s - Response exceeds %zu MB, aborting: %s", function,
                limit.maxBytes / MiB, shown.c_str());
    break;
  case utilities::TransferOutcome::STOPPED:
    Logger::Log(LEVEL_INFO, "%s - Abandoned at shutdown: %s", function, shown.c_str());
    break;
  case utilities::TransferOutcome::REFUSED:
    Logger::Log(LEVEL_ERROR, "%s - %s failed with status %d for: %s", function, method.c_str(),
                result.status, shown.c_str());
    break;
  default:
    Logger::Log(LEVEL_ERROR, "%s - %s failed (%s) for: %s", function, method.c_str(),
                utilities::Transfer::Describe(result.outcome), shown.c_str());
    break;
  }
  return result;
}

JellyfinClient::Answer JellyfinClient::Fetch(const std::string& url, const std::string& body,
                                             bool jsonNeeded)
{
  utilities::TransferResult result = Exchange(body.empty() ? "GET" : "POST", url, body);
  Answer answer{Json::Value(), result.outcome, result.status};
  if (!answer.Answered())
    return answer;

  std::string errors;
  if (!result.body.empty() && !ParseJson(result.body, answer.json, errors))
  {
    Logger::Log(LEVEL_ERROR, "DoRequest - JSON parse error: %s (url: %s)", errors.c_str(),
                WebUtils::RedactUrl(url).c_str());
    answer.json = Json::Value();
  }
  // A caller that needs the JSON takes an answer without any (no body, or null) for a failure.
  else if (answer.json.isNull() && jsonNeeded)
  {
    Logger::Log(LEVEL_ERROR, "DoRequest - Empty answer from: %s", WebUtils::RedactUrl(url).c_str());
  }
  return answer;
}

JellyfinClient::Answer JellyfinClient::Request(const std::string& url, const std::string& body)
{
  return Fetch(url, body, true);
}

Json::Value JellyfinClient::DoRequest(const std::string& url, const std::string& body, bool* ok)
{
  Answer answer = Fetch(url, body, ok == nullptr);
  if (ok)
    *ok = answer.Answered();
  return std::move(answer.json);
}

Json::Value JellyfinClient::SendGet(const std::string& path)
{
  return DoRequest(BuildUrl(path), "", nullptr);
}

bool JellyfinClient::SendQueryResult(const std::string& path, const std::string& body,
                                     QueryResult& result)
{
  const std::string url = BuildUrl(path);
  utilities::TransferResult answer = Exchange(body.empty() ? "GET" : "POST", url, body);
  if (answer.outcome != utilities::TransferOutcome::ANSWERED)
    return false;
  std::string errors;
  // Split keeps where each item is: the same bound on values as a whole parse.
  if (CountJsonValues(answer.body) > MAX_ANSWER_VALUES)
    errors = "more than " + std::to_string(MAX_ANSWER_VALUES) + " values";
  else if (result.Split(std::move(answer.body), errors))
    return true;
  Logger::Log(LEVEL_ERROR, "%s - JSON parse error: %s (url: %s)", "DoRequest", errors.c_str(),
              WebUtils::RedactUrl(url).c_str());
  return false;
}

Json::Value JellyfinClient::SendPost(const std::string& path, const std::string& body)
{
  return DoRequest(BuildUrl(path), body, nullptr);
}

bool JellyfinClient::SendPostExpectSuccess(const std::string& path, const std::string& body)
{
  return Exchange("POST", BuildUrl(path), body).outcome == utilities::TransferOutcome::ANSWERED;
}

utilities::LogLevel JellyfinClient::LevelForUnusable(const Json::Value& answer)
{
  return answer.isNull() ? LEVEL_WARNING : LEVEL_ERROR;
}

int JellyfinClient::SendDeleteForStatus(const std::string& path)
{
  const utilities::TransferResult result = Exchange("DELETE", BuildUrl(path), "");
  const bool answered = result.outcome == utilities::TransferOutcome::ANSWERED ||
                        result.outcome == utilities::TransferOutcome::REFUSED;
  return answered ? result.status : 0;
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

TokenCheck JellyfinClient::CheckToken()
{
  if (!HasCredentials())
    return TokenCheck::NO_ANSWER;
  const Answer user = Request(BuildUrl("/Users/" + WebUtils::UrlEncode(userId)), "");
  if (!TextMember(user.json, "Id").empty())
    return TokenCheck::ACCEPTED;
  Logger::Log(LevelForUnusable(user.json), "%s - The server did not confirm the token", __func__);
  return user.status == 401 || user.status == 403 ? TokenCheck::REJECTED : TokenCheck::NO_ANSWER;
}

Json::Value JellyfinClient::GetUser(const std::string& id)
{
  return SendGet("/Users/" + WebUtils::UrlEncode(id));
}

bool JellyfinClient::AuthenticateByPassword(const std::string& username,
                                            const std::string& password)
{
  Json::Value request(Json::objectValue);
  request["Username"] = username;
  request["Pw"] = password;
  const Json::Value response = SendPost("/Users/AuthenticateByName", WriteCompact(request));
  if (TextMember(response, "AccessToken").empty())
  {
    Logger::Log(LevelForUnusable(response), "%s - Authentication failed for user '%s'", __func__,
                username.c_str());
    return false;
  }
  SetAuthFromResponse(response);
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
  const Json::Value enabled = DoRequest(BuildUrl("/QuickConnect/Enabled"), "", nullptr);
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
  const Json::Value response = SendPost("/QuickConnect/Initiate", "{}");
  const std::string issuedCode = TextMember(response, "Code");
  const std::string secret = TextMember(response, "Secret");
  if (issuedCode.empty() || secret.empty())
  {
    Logger::Log(LevelForUnusable(response), "%s - Quick Connect initiation failed", __func__);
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

  const Json::Value state =
      SendGet("/QuickConnect/Connect?secret=" + WebUtils::UrlEncode(quickConnectSecret));
  // Not answered or not approved yet: the request stays pending for the next poll.
  const Json::Value approved = state.isObject() ? state["Authenticated"] : Json::Value();
  if (!approved.isBool())
  {
    Logger::Log(LevelForUnusable(state), "%s - Quick Connect state unknown; asking again",
                __func__);
    return false;
  }
  if (!approved.asBool())
    return false;

  Logger::Log(LEVEL_INFO, "%s - Quick Connect authorized, exchanging for access token", __func__);
  Json::Value request(Json::objectValue);
  request["Secret"] = quickConnectSecret;
  const Json::Value response =
      SendPost("/Users/AuthenticateWithQuickConnect", WriteCompact(request));
  // An answer without a token would replace the stored credentials by none.
  const bool exchanged = !TextMember(response, "AccessToken").empty();
  if (exchanged)
    SetAuthFromResponse(response);

  quickConnectSecret.clear();
  if (!exchanged || userId.empty())
  {
    Logger::Log(exchanged ? LEVEL_ERROR : LevelForUnusable(response),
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
  SendPostExpectSuccess("/Sessions/Logout", "{}");
  Logger::Log(LEVEL_INFO, "%s - Requested server-side token revocation", __func__);
}

bool JellyfinClient::FetchServerInfo(ServerInfo& info, utilities::TransferOutcome* outcome)
{
  const Answer serverAnswer = Request(BuildUrl("/System/Info/Public"), "");
  if (outcome)
    *outcome = serverAnswer.outcome;
  const Json::Value& answer = serverAnswer.json;
  ServerInfo read{TextMember(answer, "ServerName"), TextMember(answer, "Id"),
                  TextMember(answer, "Version")};
  if (read.name.empty() || read.id.empty())
  {
    Logger::Log(LevelForUnusable(answer), "%s - No server name or id in the answer", __func__);
    return false;
  }
  info = std::move(read);
  return true;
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
  const Json::Value storage = SendGet("/System/Info/Storage");
  const Json::Value libraries = storage.isObject() ? storage["Libraries"] : Json::Value();
  bool named = libraries.isArray();
  for (const Json::Value& library : libraries)
    named = named && !TextMember(library, "Name").empty();
  if (!named)
  {
    Logger::Log(LevelForUnusable(storage), "%s - No storage information in the answer", __func__);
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
