// SPDX-License-Identifier: GPL-2.0-or-later
#include "JellyfinClient.h"

#include "AddonVersion.h"
#include "DevKit.h"
#include "jellyfin/AnswerValues.h"
#include "jellyfin/QueryResult.h"
#include "settings/InstanceSettings.h"
#include "utilities/Logger.h"
#include "utilities/WebUtils.h"

#include <kodi/Filesystem.h>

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

constexpr size_t MAX_RESPONSE_BYTES = 32 * 1024 * 1024;
constexpr size_t READ_CHUNK_BYTES = 4096;
constexpr int TOKEN_CHECK_ATTEMPTS = 4;
constexpr std::chrono::milliseconds TOKEN_CHECK_PAUSE{2000};

// A value placed between double quotes of the authorization header: quotes and line breaks
// would end the value or the header.
std::string QuotedValue(std::string text)
{
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](char c) { return c == '"' || c == '\r' || c == '\n'; }),
             text.end());
  return "\"" + text + "\"";
}

// The options every request carries, after any method option.
void AddRequestOptions(kodi::vfs::CFile& file, const std::string& authorization)
{
  file.CURLAddOption(ADDON_CURL_OPTION_HEADER, "Authorization", authorization);
  file.CURLAddOption(ADDON_CURL_OPTION_HEADER, "Content-Type", "application/json");
  file.CURLAddOption(ADDON_CURL_OPTION_HEADER, "Connection", "close");
  file.CURLAddOption(ADDON_CURL_OPTION_PROTOCOL, "connection-timeout", "10");
  file.CURLAddOption(ADDON_CURL_OPTION_PROTOCOL, "acceptencoding", "gzip, deflate");
}

// jsoncpp reports most faults in errors but throws for some (nesting deeper than its limit);
// both are a body that could not be parsed.
bool ParseJson(const std::string& text, Json::Value& root, std::string& errors)
{
  try
  {
    // Parsed in place: a stream would copy the answer twice more (answers reach 32 MiB).
    const Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  }
  catch (const std::exception& e)
  {
    errors = e.what();
    return false;
  }
}

std::string WriteCompact(const Json::Value& value)
{
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

} // namespace

JellyfinClient::JellyfinClient(std::shared_ptr<InstanceSettings> instanceSettings,
                               std::shared_ptr<const utilities::Clock> instanceClock)
    : settings(std::move(instanceSettings)), accessToken(settings->GetJellyfinAccessToken()),
      userId(settings->GetJellyfinUserId()), clock(std::move(instanceClock))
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

bool JellyfinClient::ReadAnswer(const std::string& url, const std::string& body, std::string& text)
{
  // The request layer's lines name DoRequest, whichever operation made the request.
  const char* const function = "DoRequest";
  kodi::vfs::CFile file;
  if (!file.CURLCreate(url))
  {
    Logger::Log(LEVEL_ERROR, "%s - CURLCreate failed for: %s", function,
                WebUtils::RedactUrl(url).c_str());
    return false;
  }
  AddRequestOptions(file, BuildAuthHeader());
  if (!body.empty())
    file.CURLAddOption(ADDON_CURL_OPTION_PROTOCOL, "postdata", Base64Encode(body));

  // Kodi fails the open for every status of 400 and above, and Kodi 20 for unreachable servers;
  // Kodi 21 opens those, and only the answer read tells.
  if (!file.CURLOpen(ADDON_READ_NO_CACHE))
  {
    Logger::Log(LEVEL_ERROR, "%s - CURLOpen failed for: %s", function,
                WebUtils::RedactUrl(url).c_str());
    file.Close();
    return false;
  }

  char buffer[READ_CHUNK_BYTES];
  ssize_t count = 0;
  while ((count = file.Read(buffer, sizeof(buffer))) > 0)
  {
    text.append(buffer, static_cast<size_t>(count));
    if (text.size() > MAX_RESPONSE_BYTES)
    {
      Logger::Log(LEVEL_ERROR, "%s - Response exceeds %zu MB, aborting: %s", function,
                  MAX_RESPONSE_BYTES / (1024 * 1024), WebUtils::RedactUrl(url).c_str());
      file.Close();
      text.clear();
      return false;
    }
  }
  const bool answered = count == 0 && devkit::ServerAnswered(file);
  file.Close();
  if (!answered)
  {
    Logger::Log(LEVEL_ERROR, "%s - No answer read from: %s", function,
                WebUtils::RedactUrl(url).c_str());
    text.clear();
  }
  return answered;
}

Json::Value JellyfinClient::DoRequest(const std::string& url, const std::string& body, bool* ok)
{
  std::string text;
  const bool answered = ReadAnswer(url, body, text);
  if (ok)
    *ok = answered;
  if (!answered)
    return Json::Value();

  Json::Value root;
  std::string errors;
  if (!text.empty() && !ParseJson(text, root, errors))
  {
    Logger::Log(LEVEL_ERROR, "%s - JSON parse error: %s (url: %s)", __func__, errors.c_str(),
                WebUtils::RedactUrl(url).c_str());
    return Json::Value();
  }
  // Only a caller that needs the JSON takes an answer without any (no body, or null) for a
  // failure.
  if (root.isNull() && !ok)
    Logger::Log(LEVEL_ERROR, "%s - Empty answer from: %s", __func__,
                WebUtils::RedactUrl(url).c_str());
  return root;
}

Json::Value JellyfinClient::SendGet(const std::string& path)
{
  return DoRequest(BuildUrl(path), "", nullptr);
}

bool JellyfinClient::SendQueryResult(const std::string& path, const std::string& body,
                                     QueryResult& result)
{
  const std::string url = BuildUrl(path);
  std::string text;
  if (!ReadAnswer(url, body, text))
    return false;
  std::string errors;
  if (result.Split(std::move(text), errors))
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
  std::string unused;
  return ReadAnswer(BuildUrl(path), body, unused);
}

utilities::LogLevel JellyfinClient::LevelForUnusable(const Json::Value& answer)
{
  return answer.isNull() ? LEVEL_WARNING : LEVEL_ERROR;
}

bool JellyfinClient::SendDelete(const std::string& path)
{
  const std::string url = BuildUrl(path);
  kodi::vfs::CFile file;
  if (!file.CURLCreate(url))
  {
    Logger::Log(LEVEL_ERROR, "%s - CURLCreate failed for: %s", __func__,
                WebUtils::RedactUrl(url).c_str());
    return false;
  }
  file.CURLAddOption(ADDON_CURL_OPTION_PROTOCOL, "customrequest", "DELETE");
  AddRequestOptions(file, BuildAuthHeader());
  // Only an answer read to its end is a success: Kodi 21 opens a URL whose server cannot be
  // reached.
  char unused[READ_CHUNK_BYTES];
  ssize_t count = file.CURLOpen(ADDON_READ_NO_CACHE) ? 1 : -1;
  while (count > 0)
    count = file.Read(unused, sizeof(unused));
  const bool deleted = count == 0 && devkit::ServerAnswered(file);
  if (!deleted)
    Logger::Log(LEVEL_ERROR, "%s - DELETE failed for: %s", __func__,
                WebUtils::RedactUrl(url).c_str());
  file.Close();
  return deleted;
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
      clock->Sleep(TOKEN_CHECK_PAUSE);
  }
  Logger::Log(LEVEL_WARNING,
              "%s - Could not validate stored token after %d attempts (server not ready or token "
              "expired); keeping credentials for retry",
              __func__, TOKEN_CHECK_ATTEMPTS);
  return false;
}

bool JellyfinClient::ValidateToken()
{
  if (!HasCredentials())
    return false;
  const Json::Value user = GetUser(userId);
  if (!TextMember(user, "Id").empty())
    return true;
  Logger::Log(LevelForUnusable(user), "%s - The server did not confirm the token", __func__);
  return false;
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

bool JellyfinClient::FetchServerInfo(ServerInfo& info)
{
  const Json::Value answer = SendGet("/System/Info/Public");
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
