// SPDX-License-Identifier: GPL-2.0-or-later
#include "KodiTestHost.h"

#include <kodi/Filesystem.h>
#include <kodi/General.h>
#include <kodi/c-api/gui/dialogs/keyboard.h>
#include <kodi/c-api/gui/dialogs/progress.h>
#include <kodi/c-api/gui/dialogs/select.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace testhost
{

// Plays Kodi inside the test process: it fills the C function tables an add-on calls through,
// answers from values the test has set, and records what the add-on did. The free functions below
// are those table entries; they reach the one host through S() and work on this State. The test
// uses the KodiHost methods on the same State, before the calls to set answers and after them to
// read records. One mutex guards the shared data and is not recursive, so code has to release it
// before calling the add-on or another function that locks. An HTTP request runs from CurlCreate
// through CurlAddOption and CurlOpen to the reads and CloseFile, and is recorded when CurlOpen
// finishes.
struct KodiHost::State
{
  mutable std::mutex mutex;

  std::map<std::string, std::string> strings;
  std::map<std::string, int> ints;
  std::map<std::string, bool> bools;
  // One "id=value" entry for each write by the add-on, in order. Values the test sets through
  // SetString, SetInt or SetBool are not listed.
  std::vector<std::string> settingWrites;
  bool reportSettingWrites = false;
  // Number of reports now running inside one another; it rises when the add-on writes a setting
  // while it is handling a report.
  int reportDepth = 0;
  int maxReportDepth = 0;

  std::map<long, std::string> localized;
  std::string addonPath;
  std::string userPath;

  std::vector<LogLine> log;
  std::vector<Notification> notifications;
  // Add-on id to its version and whether it is enabled.
  std::map<std::string, std::pair<std::string, bool>> addons;
  std::vector<CurlRequest> curlRequests;
  // URL prefix -> answer body, served by the curl layer without a connection.
  std::map<std::string, std::shared_ptr<const std::string>> memoryAnswers;
  bool unreachableFailsOnRead = false;

  // Scripted answers, used up from the front, one for each dialog the add-on opens.
  std::deque<int> selectAnswers;
  std::deque<std::pair<bool, std::string>> keyboardAnswers;
  std::vector<SelectCall> selectCalls;
  std::vector<KeyboardCall> keyboardCalls;
  // Held by pointer so that a dialog keeps its address when the vector grows; each ProgressHandle
  // points at one of them.
  std::vector<std::unique_ptr<ProgressDialogState>> progressDialogs;
  // A negative value means that dialogs never report a cancel.
  int progressCancelAfterPolls = -1;

  // Atomic because the open and close functions change it without holding the mutex.
  std::atomic<int> openHandles{0};

  // Only its address is used, as a non-null base pointer; the table functions ignore the base they
  // are given.
  int kodiBaseToken = 0;
  AddonToKodiFuncTable_kodi_addon kodiAddon{};
  AddonToKodiFuncTable_kodi kodi{};
  AddonToKodiFuncTable_kodi_filesystem filesystem{};
  AddonToKodiFuncTable_kodi_gui_dialogSelect select{};
  AddonToKodiFuncTable_kodi_gui_dialogKeyboard keyboard{};
  AddonToKodiFuncTable_kodi_gui_dialogProgress progress{};
  AddonToKodiFuncTable_kodi_gui gui{};
  AddonToKodiFuncTable_Addon toKodi{};
  KodiToAddonFuncTable_Addon toAddon{};
  AddonGlobalInterface interface{};
};

namespace
{

// Must not be used while the KodiHost constructor runs, since Get() would then re-enter the
// initialization of its own static.
KodiHost::State& S()
{
  return KodiHost::Get().Internal();
}

// Every string handed to the add-on is malloc'ed: the wrappers release it with free_string.
char* Dup(const std::string& text)
{
  return strdup(text.c_str());
}

// Constructing a std::string from a null pointer is undefined, so text from the add-on passes
// through here first.
std::string Str(const char* text)
{
  return text ? text : "";
}

void FreeString(void*, char* text)
{
  free(text);
}

// Counterpart of the arrays built in GetPropertyValues: entries and array are separate malloc
// blocks, so each entry goes before the array.
void FreeStringArray(void*, char** array, int count)
{
  for (int i = 0; i < count; ++i)
    free(array[i]);
  free(array);
}

void LogMessage(void*, const int level, const char* message)
{
  std::lock_guard<std::mutex> lock(S().mutex);
  S().log.push_back({level, Str(message)});
}

// ---- settings -------------------------------------------------------------------------------

template<typename T>
bool ReadSetting(const std::map<std::string, T>& store, const char* id, T* value)
{
  // The callers pass only a reference to the map; it is first read here, under the lock.
  std::lock_guard<std::mutex> lock(S().mutex);
  const auto it = store.find(Str(id));
  if (it == store.end())
    return false; // the caller's variable keeps its preset default
  *value = it->second;
  return true;
}

bool GetSettingBool(void*, const char* id, bool* value)
{
  return ReadSetting(S().bools, id, value);
}

bool GetSettingInt(void*, const char* id, int* value)
{
  return ReadSetting(S().ints, id, value);
}

bool GetSettingString(void*, const char* id, char** value)
{
  // Reading into a local string first means that *value is assigned only when the setting exists.
  std::string text;
  if (!ReadSetting(S().strings, id, &text))
    return false;
  *value = Dup(text);
  return true;
}

// Kodi answers every write by the add-on with a report of every setting, synchronously.
void ReportSettingsBack()
{
  KodiHost::State& state = S();
  std::map<std::string, std::string> strings;
  std::map<std::string, int> ints;
  std::map<std::string, bool> bools;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // The depth limit stops an add-on that answers each report with another write. A report may
    // start at depth 16 and makes it 17; the next nested one returns here, so maxReportDepth never
    // passes 17. Without an add-on instance there is nobody to report to.
    if (!state.reportSettingWrites || !state.interface.addonBase || state.reportDepth > 16)
      return;
    ++state.reportDepth;
    state.maxReportDepth = std::max(state.maxReportDepth, state.reportDepth);
    // Copies are taken so that the callbacks below can run without the lock. The add-on may read
    // or write settings inside them, which locks the mutex again and changes the maps being
    // walked.
    strings = state.strings;
    ints = state.ints;
    bools = state.bools;
  }
  KodiToAddonFuncTable_Addon& toAddon = state.toAddon;
  void* addon = state.interface.addonBase;
  for (const auto& [key, value] : strings)
    toAddon.setting_change_string(addon, key.c_str(), value.c_str());
  for (const auto& [key, value] : ints)
    toAddon.setting_change_integer(addon, key.c_str(), value);
  for (const auto& [key, value] : bools)
    toAddon.setting_change_boolean(addon, key.c_str(), value);
  // The depth falls only after all callbacks have returned, so writes made inside them count as
  // nested.
  std::lock_guard<std::mutex> lock(state.mutex);
  --state.reportDepth;
}

template<typename T>
bool WriteSetting(std::map<std::string, T>& store, const char* id, const T& value,
                  const std::string& text)
{
  {
    // The inner scope frees the mutex before ReportSettingsBack locks it; holding it across that
    // call would deadlock.
    std::lock_guard<std::mutex> lock(S().mutex);
    store[Str(id)] = value;
    S().settingWrites.push_back(Str(id) + "=" + text);
  }
  ReportSettingsBack();
  return true;
}

bool SetSettingBool(void*, const char* id, bool value)
{
  return WriteSetting(S().bools, id, value, value ? "true" : "false");
}

bool SetSettingInt(void*, const char* id, int value)
{
  return WriteSetting(S().ints, id, value, std::to_string(value));
}

bool SetSettingString(void*, const char* id, const char* value)
{
  return WriteSetting(S().strings, id, Str(value), Str(value));
}

char* GetAddonPath(void*)
{
  std::lock_guard<std::mutex> lock(S().mutex);
  return Dup(S().addonPath);
}

char* GetUserPath(void*)
{
  std::lock_guard<std::mutex> lock(S().mutex);
  return Dup(S().userPath);
}

// An id that is not loaded gives null, not an allocated string.
char* GetLocalizedString(void*, long id)
{
  std::lock_guard<std::mutex> lock(S().mutex);
  const auto it = S().localized.find(id);
  return it == S().localized.end() ? nullptr : Dup(it->second);
}

// ---- general --------------------------------------------------------------------------------

bool QueueNotification(void*, int type, const char* header, const char* message,
                       const char* imageFile, unsigned int displayTime, bool withSound,
                       unsigned int messageTime)
{
  std::lock_guard<std::mutex> lock(S().mutex);
  S().notifications.push_back({type, Str(header), Str(message), Str(imageFile), displayTime,
                               withSound, messageTime});
  return true;
}

// Both outputs are written only for a registered id, and a disabled add-on still counts as found.
bool IsAddonAvailable(void*, const char* id, char** version, bool* enabled)
{
  std::lock_guard<std::mutex> lock(S().mutex);
  const auto it = S().addons.find(Str(id));
  if (it == S().addons.end())
    return false;
  *version = Dup(it->second.first);
  *enabled = it->second.second;
  return true;
}

// ---- files and HTTP ---------------------------------------------------------------------------

struct Handle
{
  // A local file, or an HTTP answer read completely when it was opened.
  FILE* file = nullptr;
  bool isCurl = false;
  CurlRequest request;
  // The headers added with CurlAddOption, kept apart from the recorded options so they can be sent
  // directly.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // An answer served from memory, shared with the host instead of copied into body.
  std::shared_ptr<const std::string> memoryBody;
  // Read offset into the HTTP answer. SeekFile and ReadFile keep it between 0 and the body's size;
  // local files use the position of their FILE instead.
  size_t position = 0;
};

// Reading, seeking and measuring all go through here, so they treat served and transferred answers
// alike.
const std::string& Body(const Handle& handle)
{
  return handle.memoryBody ? *handle.memoryBody : handle.body;
}

// The answer of the longest prefix registered with ServeFromMemory that starts the URL, or null.
std::shared_ptr<const std::string> MemoryAnswerFor(const std::string& url)
{
  std::lock_guard<std::mutex> lock(S().mutex);
  std::shared_ptr<const std::string> answer;
  size_t longest = 0;
  for (const auto& [prefix, body] : S().memoryAnswers)
  {
    if (prefix.size() >= longest && url.compare(0, prefix.size(), prefix) == 0)
    {
      longest = prefix.size();
      // Copying the shared pointer keeps the body alive for the handle even if the test removes or
      // replaces the answer later.
      answer = body;
    }
  }
  return answer;
}

// Kodi resolves "special://" paths; the host maps them into the add-on's user folder.
std::string Translate(const std::string& path)
{
  const std::string prefix = "special://";
  if (path.rfind(prefix, 0) != 0)
    return path;
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().userPath + "special/" + path.substr(prefix.size());
}

bool IsHttp(const std::string& url)
{
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

std::string DecodeBase64(const std::string& text)
{
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned int buffer = 0;
  int bits = 0;
  for (const char c : text)
  {
    const size_t value = alphabet.find(c);
    if (value == std::string::npos)
      continue; // padding and line breaks
    buffer = (buffer << 6) | static_cast<unsigned int>(value);
    bits += 6;
    // Bits left over at the end are discarded: "TQ==" supplies 12 bits, of which 8 form 'M' and
    // the last 4 are padding.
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
    // "%2F" turns into "/", while a '%' too close to the end to have two characters after it stays
    // literal.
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

size_t CollectBody(char* data, size_t size, size_t count, void* target)
{
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

bool UnreachableFailsOnRead()
{
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().unreachableFailsOnRead;
}

// Performs the request the way Kodi's curl layer does: "postdata" (Base64) makes a POST,
// "customrequest" sets the method, redirects are followed, compressed answers are decoded, a
// connection-timeout bounds only the connect, and a status of 400 or more fails the open.
bool PerformCurl(Handle& handle)
{
  CurlRequest& request = handle.request;
  // Works on a copy, so the recorded request keeps the URL as the add-on gave it, including the
  // part after the bar.
  std::string url = request.url;
  std::vector<std::pair<std::string, std::string>> headers = handle.headers;
  // Kodi's "url|Name=value&..." form carries request headers after the bar.
  const size_t bar = url.find('|');
  if (bar != std::string::npos)
  {
    std::stringstream options(url.substr(bar + 1));
    std::string option;
    while (std::getline(options, option, '&'))
    {
      // Only the first '=' separates, so "Cookie=a=b" sends Cookie with the value "a=b". Pieces
      // without '=' are ignored.
      const size_t equals = option.find('=');
      if (equals != std::string::npos)
        headers.emplace_back(option.substr(0, equals), DecodePercent(option.substr(equals + 1)));
    }
    url.erase(bar);
  }

  // Checked after the bar part has been cut off, so a registered prefix is compared with the plain
  // URL.
  if (std::shared_ptr<const std::string> answer = MemoryAnswerFor(url))
  {
    request.method = "GET";
    for (const auto& [type, name, value] : request.options)
    {
      if (type == ADDON_CURL_OPTION_PROTOCOL && name == "postdata")
      {
        request.body = DecodeBase64(value);
        request.method = "POST";
      }
    }
    // A second pass, so "customrequest" wins over the POST set above whatever order the options
    // were added in.
    for (const auto& [type, name, value] : request.options)
    {
      if (type == ADDON_CURL_OPTION_PROTOCOL && name == "customrequest")
        request.method = value;
    }
    request.status = 200;
    request.opened = true;
    handle.memoryBody = std::move(answer);
    return true;
  }

  CURL* curl = curl_easy_init();
  if (!curl)
    return false;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  // Keeps libcurl from using signals for its timeouts, which would not suit requests made from
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A transfer slower than one byte per second for 20 seconds is ended, which bounds a stalled
  // answer after the connection is made.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 20L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &handle.body);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Kodi/20.1 (test host)");

  request.method = "GET";
  for (const auto& [type, name, value] : request.options)
  {
    if (type != ADDON_CURL_OPTION_PROTOCOL)
      continue;
    if (name == "postdata")
    {
      request.body = DecodeBase64(value);
      request.method = "POST";
    }
    else if (name == "connection-timeout")
    {
      curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, std::atol(value.c_str()));
    }
  }
  // Tested before "customrequest" can replace the method, so a PUT with post data still gets its
  // body. The size goes first because COPYPOSTFIELDS copies that many bytes, zero bytes included.
  if (request.method == "POST")
  {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
  }
  for (const auto& [type, name, value] : request.options)
  {
    if (type == ADDON_CURL_OPTION_PROTOCOL && name == "customrequest")
    {
      request.method = value;
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, value.c_str());
    }
  }

  // curl_slist_append copies each text, so the temporary strings are fine, but the list itself has
  // to live until the transfer is done.
  curl_slist* headerList = nullptr;
  for (const auto& [name, value] : headers)
    headerList = curl_slist_append(headerList, (name + ": " + value).c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);

  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headerList);
  curl_easy_cleanup(curl);

  request.status = status;
  // A transfer error fails the open even when a status arrived. With a 404 the open fails too, yet
  // the status stays available to GetPropertyValues.
  request.opened = result == CURLE_OK && status > 0 && status < 400;
  // Drops an error page or a partly received answer, so reading a failed handle gives nothing.
  if (!request.opened)
    handle.body.clear();
  if (status == 0 && UnreachableFailsOnRead())
    request.opened = true; // and reads as empty, without a status line
  return request.opened;
}

void* CurlCreate(void*, const char* url)
{
  // Counted as open from here on, before any connection. The add-on owns the handle until
  // CloseFile, even when CurlOpen fails.
  auto* handle = new Handle;
  handle->isCurl = true;
  handle->request.url = Str(url);
  ++S().openHandles;
  return handle;
}

bool CurlAddOption(void*, void* file, int type, const char* name, const char* value)
{
  auto* handle = static_cast<Handle*>(file);
  handle->request.options.emplace_back(type, Str(name), Str(value));
  // A header is stored twice: among the options for the test's record, and in headers for sending.
  if (type == ADDON_CURL_OPTION_HEADER)
    handle->headers.emplace_back(Str(name), Str(value));
  return true;
}

bool CurlOpen(void*, void* file, unsigned int flags)
{
  auto* handle = static_cast<Handle*>(file);
  handle->request.openFlags = flags;
  // Runs without the mutex: the transfer may take long, and PerformCurl locks on its own for the
  // served answers. The request is recorded afterwards, failed or not, so that it includes method
  // and status.
  const bool opened = PerformCurl(*handle);
  std::lock_guard<std::mutex> lock(S().mutex);
  S().curlRequests.push_back(handle->request);
  return opened;
}

void* OpenFile(void* base, const char* name, unsigned int flags)
{
  const std::string path = Str(name);
  if (IsHttp(path))
  {
    void* handle = CurlCreate(base, name);
    if (CurlOpen(base, handle, flags))
      return handle;
    // The add-on gets null and so can never close this handle; it is released and uncounted here.
    delete static_cast<Handle*>(handle);
    --S().openHandles;
    return nullptr;
  }
  FILE* file = std::fopen(Translate(path).c_str(), "rb");
  if (!file)
    return nullptr;
  auto* handle = new Handle;
  handle->file = file;
  ++S().openHandles;
  return handle;
}

void* OpenFileForWrite(void*, const char* name, bool overwrite)
{
  const std::string path = Translate(Str(name));
  std::error_code error;
  // With overwrite false an existing file is refused and left as it was; otherwise "wb" empties
  // it.
  if (!overwrite && fs::exists(path, error))
    return nullptr;
  FILE* file = std::fopen(path.c_str(), "wb"); // fails when the folder is missing, like Kodi
  if (!file)
    return nullptr;
  auto* handle = new Handle;
  handle->file = file;
  ++S().openHandles;
  return handle;
}

ssize_t ReadFile(void*, void* file, void* buffer, size_t size)
{
  auto* handle = static_cast<Handle*>(file);
  if (handle->file)
    return static_cast<ssize_t>(std::fread(buffer, 1, size, handle->file));
  const std::string& body = Body(*handle);
  // Cannot wrap around, as position never exceeds the body's size. With 12 bytes, position 8 and a
  // request for 10, this copies 4; at the end it returns 0.
  const size_t count = std::min(size, body.size() - handle->position);
  std::memcpy(buffer, body.data() + handle->position, count);
  handle->position += count;
  return static_cast<ssize_t>(count);
}

ssize_t WriteFile(void*, void* file, const void* buffer, size_t size)
{
  auto* handle = static_cast<Handle*>(file);
  // HTTP handles are read-only.
  if (!handle->file)
    return -1;
  return static_cast<ssize_t>(std::fwrite(buffer, 1, size, handle->file));
}

int64_t SeekFile(void*, void* file, int64_t position, int whence)
{
  auto* handle = static_cast<Handle*>(file);
  if (handle->file)
  {
    if (std::fseek(handle->file, static_cast<long>(position), whence) != 0)
      return -1;
    return std::ftell(handle->file);
  }
  // From the end of a 10-byte answer, an offset of -3 gives position 7.
  const int64_t base = whence == SEEK_CUR   ? static_cast<int64_t>(handle->position)
                       : whence == SEEK_END ? static_cast<int64_t>(Body(*handle).size())
                                            : 0;
  const int64_t target = base + position;
  // The position just past the last byte is allowed; a target outside the body fails and leaves
  // the position unchanged.
  if (target < 0 || target > static_cast<int64_t>(Body(*handle).size()))
    return -1;
  handle->position = static_cast<size_t>(target);
  return target;
}

int64_t GetFilePosition(void*, void* file)
{
  auto* handle = static_cast<Handle*>(file);
  return handle->file ? std::ftell(handle->file) : static_cast<int64_t>(handle->position);
}

// Of the properties, only the answer's status line: "HTTP/1.1 <status>", none when no answer came.
char** GetPropertyValues(void*, void* file, int type, const char*, int* count)
{
  const auto* handle = static_cast<Handle*>(file);
  *count = 0;
  if (type != ADDON_FILE_PROPERTY_RESPONSE_PROTOCOL || !handle->isCurl ||
      handle->request.status == 0)
    return nullptr;
  // Array and string are allocated with malloc because the add-on returns them through
  // FreeStringArray, which frees both.
  char** values = static_cast<char**>(malloc(sizeof(char*)));
  values[0] = strdup(("HTTP/1.1 " + std::to_string(handle->request.status)).c_str());
  *count = 1;
  return values;
}

int64_t GetFileLength(void*, void* file)
{
  auto* handle = static_cast<Handle*>(file);
  if (!handle->file)
    return static_cast<int64_t>(Body(*handle).size());
  // The length is found by seeking to the end, so the old position is saved and restored;
  // otherwise the next read would start at the end.
  const long current = std::ftell(handle->file);
  std::fseek(handle->file, 0, SEEK_END);
  const long length = std::ftell(handle->file);
  std::fseek(handle->file, current, SEEK_SET);
  return length;
}

void CloseFile(void*, void* file)
{
  auto* handle = static_cast<Handle*>(file);
  if (handle->file)
    std::fclose(handle->file);
  delete handle;
  // Has to match the increment made when the handle was created, since tests use OpenHandles to
  // find handles left open.
  --S().openHandles;
}

bool FileExists(void*, const char* name, bool)
{
  std::error_code error;
  // True only for regular files, so a directory of that name does not count. The error_code
  // overload reports failures as false instead of throwing.
  return fs::is_regular_file(Translate(Str(name)), error);
}

bool DirectoryExists(void*, const char* path)
{
  std::error_code error;
  return fs::is_directory(Translate(Str(path)), error);
}

bool CreateDirectory(void*, const char* path)
{
  std::error_code error;
  fs::create_directories(Translate(Str(path)), error);
  // Decided by the error, not by the return value of create_directories, which is false for a
  // folder that already exists. Missing parents are created as well.
  return !error;
}

bool DeleteFile(void*, const char* name)
{
  std::error_code error;
  // False also when there was nothing to remove.
  return fs::remove(Translate(Str(name)), error);
}

bool RenameFile(void*, const char* from, const char* to)
{
  return std::rename(Translate(Str(from)).c_str(), Translate(Str(to)).c_str()) == 0;
}

// ---- dialogs ----------------------------------------------------------------------------------

int SelectOpen(void*, const char* heading, const char* entries[], unsigned int size,
               int selected, unsigned int)
{
  std::vector<std::string> list;
  for (unsigned int i = 0; i < size; ++i)
    list.push_back(Str(entries[i]));
  std::lock_guard<std::mutex> lock(S().mutex);
  // Recorded before the queue is checked, so the test sees the call even when no answer was
  // prepared and -1 is returned.
  S().selectCalls.push_back({Str(heading), list, selected});
  if (S().selectAnswers.empty())
    return -1;
  const int answer = S().selectAnswers.front();
  S().selectAnswers.pop_front();
  return answer;
}

bool KeyboardWithHeading(void*, const char* textIn, char** textOut, const char* heading,
                         bool allowEmpty, bool hidden, unsigned int)
{
  std::lock_guard<std::mutex> lock(S().mutex);
  S().keyboardCalls.push_back({Str(heading), Str(textIn), allowEmpty, hidden});
  if (S().keyboardAnswers.empty())
    return false;
  // Takes a copy of the pair, because pop_front destroys the original before text is used.
  const auto [confirmed, text] = S().keyboardAnswers.front();
  S().keyboardAnswers.pop_front();
  // *textOut stays untouched unless the dialog is confirmed, so the add-on has nothing to free
  // after a refusal.
  if (confirmed)
    *textOut = Dup(text);
  return confirmed;
}

// What the add-on holds for a dialog. The state it points to belongs to the host and outlives this
// handle.
struct ProgressHandle
{
  ProgressDialogState* dialog;
  int cancelAfterPolls;
};

template<typename F>
void WithDialog(KODI_GUI_HANDLE handle, F change)
{
  // The change runs under the mutex and so must not call anything that locks it again.
  std::lock_guard<std::mutex> lock(S().mutex);
  change(*static_cast<ProgressHandle*>(handle)->dialog);
}

KODI_GUI_HANDLE ProgressNew(void*)
{
  std::lock_guard<std::mutex> lock(S().mutex);
  S().progressDialogs.push_back(std::make_unique<ProgressDialogState>());
  // The cancel limit is copied into the handle, so a later SetProgressCancelAfterPolls affects
  // only dialogs created after it.
  return new ProgressHandle{S().progressDialogs.back().get(), S().progressCancelAfterPolls};
}

void ProgressDelete(void*, KODI_GUI_HANDLE handle)
{
  // Marks the record and frees only the handle, so ProgressDialogs can still show the dialog after
  // the add-on has dropped it.
  WithDialog(handle, [](ProgressDialogState& d) { d.deleted = true; });
  delete static_cast<ProgressHandle*>(handle);
}

void ProgressOpen(void*, KODI_GUI_HANDLE h)
{
  WithDialog(h, [](ProgressDialogState& d) { d.opened = true; });
}

void ProgressHeading(void*, KODI_GUI_HANDLE h, const char* text)
{
  WithDialog(h, [&](ProgressDialogState& d) { d.heading = Str(text); });
}

void ProgressLine(void*, KODI_GUI_HANDLE h, unsigned int line, const char* text)
{
  WithDialog(h, [&](ProgressDialogState& d) { d.lines[line] = Str(text); });
}

void ProgressCanCancel(void*, KODI_GUI_HANDLE h, bool canCancel)
{
  WithDialog(h, [&](ProgressDialogState& d) { d.canCancel = canCancel; });
}

bool ProgressIsCanceled(void*, KODI_GUI_HANDLE h)
{
  const int cancelAfter = static_cast<ProgressHandle*>(h)->cancelAfterPolls;
  bool cancelled = false;
  WithDialog(h, [&](ProgressDialogState& d) {
    ++d.polls;
    // With a limit of 2 the first two polls return false and the third returns true; 0 cancels at
    // the first poll.
    cancelled = cancelAfter >= 0 && d.polls > cancelAfter;
  });
  return cancelled;
}

void ProgressPercentage(void*, KODI_GUI_HANDLE h, int percentage)
{
  WithDialog(h, [&](ProgressDialogState& d) { d.percentage = percentage; });
}

void ProgressBar(void*, KODI_GUI_HANDLE h, bool shown)
{
  WithDialog(h, [&](ProgressDialogState& d) { d.barShown = shown; });
}

std::string MakeUserFolder()
{
  std::string pattern = (fs::temp_directory_path() / "nivra-user-XXXXXX").string();
  // mkdtemp replaces the X characters in the buffer itself, so pattern holds the real folder name
  // afterwards.
  if (!mkdtemp(pattern.data()))
    std::abort();
  // The trailing slash is required: Translate appends "special/" directly to this path.
  return pattern + "/";
}

std::map<long, std::string> KodiOwnStrings()
{
  return {{186, "OK"}, {19056, "New timer"}};
}

} // namespace

// The host is built on first use, and that initialization is thread-safe. Every table function
// ends up at this same object.
KodiHost& KodiHost::Get()
{
  static KodiHost host;
  return host;
}

// The tables live in State, so the pointers joined here stay valid as long as the host does.
// Entries not assigned are null from the value-initialization, so a further Kodi call needs its
// entry added here.
KodiHost::KodiHost() : state(std::make_unique<State>())
{
  curl_global_init(CURL_GLOBAL_ALL);
  State& s = *state;

  s.toKodi.kodiBase = &s.kodiBaseToken;
  s.toKodi.free_string = FreeString;
  s.toKodi.free_string_array = FreeStringArray;
  s.toKodi.addon_log_msg = LogMessage;

  s.kodiAddon.get_addon_path = GetAddonPath;
  s.kodiAddon.get_user_path = GetUserPath;
  s.kodiAddon.get_localized_string = GetLocalizedString;
  s.kodiAddon.get_setting_bool = GetSettingBool;
  s.kodiAddon.get_setting_int = GetSettingInt;
  s.kodiAddon.get_setting_string = GetSettingString;
  s.kodiAddon.set_setting_bool = SetSettingBool;
  s.kodiAddon.set_setting_int = SetSettingInt;
  s.kodiAddon.set_setting_string = SetSettingString;
  s.toKodi.kodi_addon = &s.kodiAddon;

  s.kodi.queue_notification = QueueNotification;
  s.kodi.is_addon_avilable = IsAddonAvailable; // the dev kit's spelling
  s.toKodi.kodi = &s.kodi;

  s.filesystem.file_exists = FileExists;
  s.filesystem.directory_exists = DirectoryExists;
  s.filesystem.create_directory = CreateDirectory;
  s.filesystem.delete_file = DeleteFile;
  s.filesystem.rename_file = RenameFile;
  s.filesystem.open_file = OpenFile;
  s.filesystem.open_file_for_write = OpenFileForWrite;
  s.filesystem.read_file = ReadFile;
  s.filesystem.write_file = WriteFile;
  s.filesystem.seek_file = SeekFile;
  s.filesystem.get_file_position = GetFilePosition;
  s.filesystem.get_file_length = GetFileLength;
  s.filesystem.close_file = CloseFile;
  s.filesystem.get_property_values = GetPropertyValues;
  s.filesystem.curl_create = CurlCreate;
  s.filesystem.curl_add_option = CurlAddOption;
  s.filesystem.curl_open = CurlOpen;
  s.toKodi.kodi_filesystem = &s.filesystem;

  s.select.open = SelectOpen;
  s.keyboard.show_and_get_input_with_head = KeyboardWithHeading;
  s.progress.new_dialog = ProgressNew;
  s.progress.delete_dialog = ProgressDelete;
  s.progress.open = ProgressOpen;
  s.progress.set_heading = ProgressHeading;
  s.progress.set_line = ProgressLine;
  s.progress.set_can_cancel = ProgressCanCancel;
  s.progress.is_canceled = ProgressIsCanceled;
  s.progress.set_percentage = ProgressPercentage;
  s.progress.show_progress_bar = ProgressBar;
  s.gui.dialogSelect = &s.select;
  s.gui.dialogKeyboard = &s.keyboard;
  s.gui.dialogProgress = &s.progress;
  s.toKodi.kodi_gui = &s.gui;

  s.interface.toKodi = &s.toKodi;
  s.interface.toAddon = &s.toAddon;
  // Comes last to set the starting values, and works on the state member directly because S() is
  // not usable yet.
  Reset();
}

// Starts a test afresh with a new, empty user folder. The add-on path, the open handle count and
// the function tables are kept. No progress dialog may still be in use, since its handle points
// into progressDialogs, which is emptied here.
void KodiHost::Reset()
{
  State& s = *state;
  std::lock_guard<std::mutex> lock(s.mutex);
  s.strings.clear();
  s.ints.clear();
  s.bools.clear();
  s.settingWrites.clear();
  s.reportSettingWrites = false;
  s.reportDepth = 0;
  s.maxReportDepth = 0;
  s.localized = KodiOwnStrings();
  s.userPath = MakeUserFolder();
  s.log.clear();
  s.notifications.clear();
  s.addons.clear();
  s.curlRequests.clear();
  s.memoryAnswers.clear();
  s.unreachableFailsOnRead = false;
  s.selectAnswers.clear();
  s.keyboardAnswers.clear();
  s.selectCalls.clear();
  s.keyboardCalls.clear();
  s.progressDialogs.clear();
  s.progressCancelAfterPolls = -1;
  // Forgets the functions and instances of the previous add-on. With addonBase null,
  // ReportSettingsBack does nothing until an add-on is created again.
  s.toAddon = KodiToAddonFuncTable_Addon{};
  s.interface.addonBase = nullptr;
  s.interface.firstKodiInstance = nullptr;
  s.interface.globalSingleInstance = nullptr;
}

AddonGlobalInterface* KodiHost::Interface()
{
  return &state->interface;
}

void KodiHost::SetString(const std::string& key, const std::string& value)
{
  std::lock_guard<std::mutex> lock(state->mutex);
  state->strings[key] = value;
}

void KodiHost::SetInt(const std::string& key, int value)
{
  std::lock_guard<std::mutex> lock(state->mutex);
  state->ints[key] = value;
}

void KodiHost::SetBool(const std::string& key, bool value)
{
  std::lock_guard<std::mutex> lock(state->mutex);
  state->bools[key] = value;
}

// The three types are stored separately, so one key could exist in each of them; all are erased,
// and the add-on then sees its own default.
void KodiHost::RemoveSetting(const std::string& key)
{
  std::lock_guard<std::mutex> lock(state->mutex);
  state->strings.erase(key);
  state->ints.erase(key);
  state->bools.erase(key);
}

namespace
{
template<typename T>
std::optional<T> Find(const std::map<std::string, T>& store, const std::string& key)
{
  const auto it = store.find(key);
  return it == store.end() ? std::nullopt : std::optional<T>(it->second);
}
} // namespace

std::optional<std::string> KodiHost::GetString(const std::string& key) const
{
  std::lock_guard<std::mutex> lock(state->mutex);
  return Find(state->strings, key);
}

std::optional<int> KodiHost::GetInt(const std::string& key) const
{
  std::lock_guard<std::mutex> lock(state->mutex);
  return Find(state->ints, key);
}

std::optional<bool> KodiHost::GetBool(const std::string& key) const
{
  std::lock_guard<std::mutex> lock(state->mutex);
  return Find(state->bools, key);
}

std::vector<std::string> KodiHost::SettingWrites() const
{
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->settingWrites;
}

void KodiHost::SetReportSettingWrites(bool report)
{
  std::lock_guard<std::mutex> lock(state->mutex);
  state->reportSettingWrites = report;
}

// 0 when no report ran, 1 for plain writes, and more when the add-on wrote settings while handling
// a report or from several threads at once.
int KodiHost::MaxSettingReportDepth() const
{
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->maxReportDepth;
}

namespace
{
// Reads a quoted .po text, joining continuation lines.
std::string PoText(const std::string& line)
{
  const size_t first = line.find('"');
  const size_t last = line.rfind('"');
  std::string text;
  for (size_t i = first + 1; i < last; ++i)
  {
    // A backslash followed by 'n' becomes a line break; before other characters only the backslash
    // is dropped, so \" gives a quote.
    if (line[i] == '\\' && i + 1 < last)
    {
      ++i;
      text += line[i] == 'n' ? '\n' : line[i];
    }
    else
    {
      text += line[i];
    }
  }
  return text;
}
} // namespace

void KodiHost::LoadStrings(const std::string& poFile)
{
  std::ifstream in(poFile);
  std::string line;
  // -1 means that no numbered entry is pending. The file's header, a msgid without a number before
  // it, is skipped that way.
  long id = -1;
  std::map<long, std::string> loaded;
  while (std::getline(in, line))
  {
    // The prefix is 10 characters long, so atol starts at the digits and stops at the closing
    // quote: msgctxt "#30001" gives 30001.
    if (line.rfind("msgctxt \"#", 0) == 0)
      id = std::atol(line.c_str() + 10);
    else if (line.rfind("msgid ", 0) == 0 && id >= 0)
    {
      loaded[id] = PoText(line);
      // Cleared so that one number takes only the msgid that follows it.
      id = -1;
    }
  }
  // The file is parsed before locking. Loaded texts replace those with the same id and leave
  // others alone, so a file that cannot be read changes nothing.
  std::lock_guard<std::mutex> lock(state->mutex);
  for (const auto& [key, text] : loaded)
    state->localized[key] = text;
}

void KodiHost::SetLocalizedString(long id, const std::string& text)
{
  std::lock_guard<std::mutex> lock(state->mutex);
  state->localized[id] = text;
}

std::string KodiHost::UserPath() const
{
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->userPath;
}

std::string KodiHost::AddonPath() const
{
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->addonPath;
}

void KodiHost::SetAddonPath(const std::string& path)
{
  std::lock_guard<std::mutex> lock(state->mutex);
  state->addonPath = path;
}

std::vector<LogLine> KodiHost::Log() const
{
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->log;
}

bool KodiHost::LogContains(const std::string& text) const
{
  std::lock_guard<std::mutex> lock(state->mutex);
  return std::any_of(state->log.begin(), state->log.end(),
                     [&](const LogLine& line) { return line.text.find(text) != std::string::npos; });
}

size_t KodiHost::CountLogLines(int level, const std::string& text) const
{
  std::lock_guard<std::mutex> lock(state->mutex);
  return static_cast<size_t>(
      std::count_if(state->log.begin(), state->log.end(), [&](const LogLine& line) {
        return line.level == level && line.text.find(text) != std::string::npos;
      }));
}

void KodiHost::ClearLog()
{
  std::lock_guard<std::mutex> lock(state->mutex);
  state->log.clear();
}

std::vector<Notification> KodiHost::Notifications() const
{
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->notifications;
}

void KodiHost::ClearNotifications()
{
  std::lock_guard<std::mutex> lock(state->mutex);
  state->notifications.clear();
}

void KodiHost::SetAddonAvailable(const std::string& id, const std::string& version, bool enabled)
{
  std::lock_guard<std::mutex> lock(state->mutex);
  state->addons[id] = {version, enabled};
}

std::vector<CurlRequest> KodiHost::CurlRequests() const
{
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->curlRequests;
}

void KodiHost::ClearCurlRequests()
{
  std::lock_guard<std::mutex> lock(state->mutex);
  state->curlRequests.clear();
}

// Clears only what the add-on caused; settings, prepared answers and dialog records stay, unlike
// with Reset.
void KodiHost::ClearRecords()
{
  std::lock_guard<std::mutex> lock(state->mutex);
  state->log.clear();
  state->notifications.clear();
  state->curlRequests.clear();
  state->settingWrites.clear();
}

void KodiHost::SetUnreachableFailsOnRead(bool failOnRead)
{
  std::lock_guard<std::mutex> lock(state->mutex);
  state->unreachableFailsOnRead = failOnRead;
}

void KodiHost::ServeFromMemory(const std::string& urlPrefix, std::string body)
{
  // Registering a prefix again swaps the pointer, so handles already open go on reading the old
  // body.
  auto answer = std::make_shared<const std::string>(std::move(body));
  std::lock_guard<std::mutex> lock(state->mutex);
  state->memoryAnswers[urlPrefix] = std::move(answer);
}

void KodiHost::StopServingFromMemory(const std::string& urlPrefix)
{
  std::lock_guard<std::mutex> lock(state->mutex);
  state->memoryAnswers.erase(urlPrefix);
}

void KodiHost::QueueSelectAnswer(int index)
{
  std::lock_guard<std::mutex> lock(state->mutex);
  state->selectAnswers.push_back(index);
}

void KodiHost::QueueKeyboardAnswer(bool confirmed, const std::string& text)
{
  std::lock_guard<std::mutex> lock(state->mutex);
  state->keyboardAnswers.emplace_back(confirmed, text);
}

void KodiHost::SetProgressCancelAfterPolls(int polls)
{
  std::lock_guard<std::mutex> lock(state->mutex);
  state->progressCancelAfterPolls = polls;
}

std::vector<SelectCall> KodiHost::SelectCalls() const
{
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->selectCalls;
}

std::vector<KeyboardCall> KodiHost::KeyboardCalls() const
{
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->keyboardCalls;
}

std::vector<ProgressDialogState> KodiHost::ProgressDialogs() const
{
  std::lock_guard<std::mutex> lock(state->mutex);
  // Returns copies of the states, as the add-on may go on changing the originals once the lock is
  // released.
  std::vector<ProgressDialogState> dialogs;
  for (const auto& dialog : state->progressDialogs)
    dialogs.push_back(*dialog);
  return dialogs;
}

int KodiHost::OpenHandles() const
{
  return state->openHandles.load();
}

} // namespace testhost
