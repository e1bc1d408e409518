// SPDX-License-Identifier: GPL-2.0-or-later
#include "HttpTransfer.h"

#include <kodi/c-api/filesystem.h>

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string_view>

namespace testhost
{

namespace
{

// Carries out one HTTP request held in a FileHandle, either through libcurl or with an answer made
// in memory, and leaves status, method, request body and answer in that handle. SplitKodiUrl first
// separates the URL from the headers behind its bar. Both AnswerFromMemory and TransferOverCurl
// then call DescribeMethod, which derives method and body from the recorded options, so a request
// is described the same way on either path. The decoders here serve those steps: Base64 for the
// post data, percent decoding for the header values.
std::string DecodeBase64(const std::string& text)
{
  // No destructor: a transfer an exiting process abandoned may still decode.
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned int buffer = 0;
  int bits = 0;
  for (const char c : text)
  {
    const size_t value = alphabet.find(c);
    if (value == std::string::npos)
      continue; // padding and line breaks
    // Each character adds six low bits. For "TW" the values 19 and 22 give 19 * 64 + 22 = 1238
    // with 12 bits; shifting right by 4 yields 77, 'M', and 4 bits wait for the next character.
    // Older bits shifted out at the top were already written.
    buffer = (buffer << 6) | static_cast<unsigned int>(value);
    bits += 6;
    if (bits >= 8)
    {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

std::string DecodePercent(const std::string& text)
{
  std::string out;
  for (size_t i = 0; i < text.size(); ++i)
  {
    // A '%' without two characters after it is copied as it stands. "a%20b" becomes "a b".
    if (text[i] == '%' && i + 2 < text.size())
    {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    }
    else
    {
      out += text[i];
    }
  }
  return out;
}

// The value of the last protocol option of that name the add-on added, as Kodi keeps the last.
std::optional<std::string> ProtocolOption(const CurlRequest& request, const std::string& wanted)
{
  // Later matches overwrite earlier ones, and nullopt stays distinct from an option that was added
  // with an empty value.
  std::optional<std::string> found;
  for (const auto& [type, name, value] : request.options)
  {
    if (type == ADDON_CURL_OPTION_PROTOCOL && name == wanted)
      found = value;
  }
  return found;
}

// What goes on the wire: "customrequest" names the method, else "postdata" makes a POST.
void DescribeMethod(CurlRequest& request)
{
  const std::optional<std::string> postData = ProtocolOption(request, "postdata");
  const std::optional<std::string> custom = ProtocolOption(request, "customrequest");
  if (postData)
    request.body = DecodeBase64(*postData);
  // With both options, say "postdata" and "customrequest" set to PUT, the method is PUT and the
  // decoded body is kept.
  request.method = custom ? *custom : postData ? "POST" : "GET";
}

size_t CollectBody(char* data, size_t size, size_t count, void* target)
{
  static_cast<std::string*>(target)->append(data, size * count);
  // libcurl treats any other count than the one it passed in as a write error and aborts the
  // transfer.
  return size * count;
}

} // namespace

KodiUrl SplitKodiUrl(const std::string& text)
{
  KodiUrl target{text, {}};
  const size_t bar = text.find('|');
  if (bar == std::string::npos)
    return target;
  std::stringstream options(text.substr(bar + 1));
  std::string option;
  while (std::getline(options, option, '&'))
  {
    // Splitting at the first '=' lets a value contain more of them. A piece without '=' is
    // dropped, and names are not percent-decoded.
    const size_t equals = option.find('=');
    if (equals != std::string::npos)
      target.headers.emplace_back(option.substr(0, equals),
                                  DecodePercent(option.substr(equals + 1)));
  }
  target.url.erase(bar);
  return target;
}

void AnswerFromMemory(FileHandle& handle, const MemoryResponder& respond)
{
  // Has to come first: it decodes the request body that the responder is given below.
  DescribeMethod(handle.request);
  handle.request.status = 200;
  handle.request.opened = true;
  handle.memoryBody = respond(handle.request.body);
}

// "name:port:127.0.0.1" when the URL's host is one of names, for curl's resolve list.
std::optional<std::string> LoopbackResolve(const std::string& url,
                                           const std::vector<std::string>& names)
{
  const size_t hostStart = url.find("://");
  if (hostStart == std::string::npos)
    return std::nullopt;
  // Without a port, path, query or fragment this is npos, and substr then takes the rest of the
  // URL as the host.
  const size_t hostEnd = url.find_first_of(":/?#", hostStart + 3);
  const std::string host = url.substr(hostStart + 3, hostEnd - (hostStart + 3));
  if (std::find(names.begin(), names.end(), host) == names.end())
    return std::nullopt;
  std::string port = url.compare(0, 6, "https:") == 0 ? "443" : "80";
  if (hostEnd != std::string::npos && url[hostEnd] == ':')
    port = url.substr(hostEnd + 1, url.find_first_of("/?#", hostEnd) - hostEnd - 1);
  return host + ":" + port + ":127.0.0.1";
}

bool TransferOverCurl(FileHandle& handle, const KodiUrl& target,
                      const std::vector<std::string>& loopbackNames)
{
  CURL* curl = curl_easy_init();
  if (!curl)
    return false;
  CurlRequest& request = handle.request;
  curl_easy_setopt(curl, CURLOPT_URL, target.url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Ends a transfer that stays below one byte per second for 20 seconds, so a server that stops
  // answering cannot block the caller forever.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 20L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &handle.body);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Kodi/20.1 (test host)");

  DescribeMethod(request);
  if (const std::optional<std::string> timeout = ProtocolOption(request, "connection-timeout"))
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, std::atol(timeout->c_str()));
  if (ProtocolOption(request, "postdata"))
  {
    // The size must be set before COPYPOSTFIELDS, which then copies exactly that many bytes.
    // Otherwise curl would measure the body as a C string and cut it at the first zero byte.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
  }
  // Changes only the method word on the request line; a body set above is still sent.
  if (ProtocolOption(request, "customrequest"))
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());

  curl_slist* headerList = nullptr;
  for (const auto& [name, value] : handle.headers)
    headerList = curl_slist_append(headerList, (name + ": " + value).c_str());
  for (const auto& [name, value] : target.headers)
    headerList = curl_slist_append(headerList, (name + ": " + value).c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);
  curl_slist* resolveList = nullptr;
  if (const std::optional<std::string> resolve = LoopbackResolve(target.url, loopbackNames))
    resolveList = curl_slist_append(resolveList, resolve->c_str());
  curl_easy_setopt(curl, CURLOPT_RESOLVE, resolveList);

  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // curl does not copy these lists, so they may be freed only after the transfer has run.
  curl_slist_free_all(headerList);
  curl_slist_free_all(resolveList);
  curl_easy_cleanup(curl);

  request.status = status;
  // A status alone is not enough: a connection that breaks after a 200 fails too. A 404 fails the
  // open but stays recorded in status.
  request.opened = result == CURLE_OK && status > 0 && status < 400;
  if (!request.opened)
    handle.body.clear();
  return request.opened;
}

} // namespace testhost
