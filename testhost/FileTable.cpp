// SPDX-License-Identifier: GPL-2.0-or-later
#include "FileTable.h"

#include "CStrings.h"
#include "HttpTransfer.h"
#include "KodiTestHost.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace testhost
{

namespace
{

// Serves the add-on's file calls from the local disk, from memory or over HTTP, and records each
// HTTP request for the test. An open file is a FileHandle passed around as void*; later calls
// branch on its file member, which is set for a local file and null for an HTTP answer whose body
// is already held in memory. HTTP handles are made by curl_create, given options and then opened
// by curl_open, while open_file does the first and last step in one call. Opening and closing
// share the counter openHandles, by which a test can find handles left open.
bool IsHttp(const std::string& url)
{
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// The table passes handles as void*, so the pointer must be one that CurlCreate or OpenLocal
// returned and CloseFile has not freed.
FileHandle& HandleOf(void* file)
{
  return *static_cast<FileHandle*>(file);
}

} // namespace

// The table's entries: what the add-on's kodi::vfs calls reach.
struct FileCalls
{
  static FileTable& Table(void* kodiBase) { return HostPart<FileTable>(kodiBase); }

  // Kodi resolves "special://" paths; the host maps them into the add-on's user folder.
  static std::string Translate(void* kodiBase, const char* name)
  {
    const std::string path = TextOf(name);
    const std::string prefix = "special://";
    if (path.rfind(prefix, 0) != 0)
      return path;
    return HostPart<SettingsTable>(kodiBase).UserPath() + "special/" + path.substr(prefix.size());
  }

  // Every new handle goes through here, which keeps the count in step with CloseFile, where it is
  // taken down again.
  static void* Opened(void* kodiBase, FileHandle* handle)
  {
    ++Table(kodiBase).openHandles;
    return handle;
  }

  static void* OpenLocal(void* kodiBase, const std::string& path, const char* mode)
  {
    FILE* file = std::fopen(path.c_str(), mode);
    // Returns before a handle exists, so a failed open neither leaks nor counts.
    if (!file)
      return nullptr;
    auto* handle = new FileHandle;
    handle->file = file;
    return Opened(kodiBase, handle);
  }

  // Connects to nothing yet. The handle counts as open from here on, so it needs a CloseFile even
  // when CurlOpen later fails or is never called.
  static void* CurlCreate(void* kodiBase, const char* url)
  {
    auto* handle = new FileHandle;
    handle->request.url = TextOf(url);
    return Opened(kodiBase, handle);
  }

  static bool CurlAddOption(void*, void* file, int type, const char* name, const char* value)
  {
    FileHandle& handle = HandleOf(file);
    // Every option is kept for the test to inspect; headers are also collected separately, as name
    // and value pairs.
    handle.request.options.emplace_back(type, TextOf(name), TextOf(value));
    if (type == ADDON_CURL_OPTION_HEADER)
      handle.headers.emplace_back(TextOf(name), TextOf(value));
    return true;
  }

  // Picks the source of the answer: a responder registered for the URL wins, and only without one
  // does a real transfer take place.
  static bool CurlOpen(void* kodiBase, void* file, unsigned int flags)
  {
    FileTable& table = Table(kodiBase);
    FileHandle& handle = HandleOf(file);
    handle.request.openFlags = flags;
    const KodiUrl target = SplitKodiUrl(handle.request.url);
    bool opened = true;
    // The responder is a copy, so it runs after the lock on the registered answers has been
    // released. An empty one means that no prefix matched.
    if (const MemoryResponder respond = table.MemoryAnswerFor(target.url))
      AnswerFromMemory(handle, respond);
    else
      opened = TransferOverCurl(handle, target, table.loopbackNames.Copy());
    // A status of 0 means that no answer came. The request's own flag is set as well, so the
    // record agrees with what the add-on is told.
    if (handle.request.status == 0 && table.unreachableOpens)
      opened = handle.request.opened = true; // and reads as empty, without a status line
    // Recorded after the attempt so that the copy holds its outcome; failed requests are recorded
    // too.
    table.requests.With([&](std::vector<CurlRequest>& all) { all.push_back(handle.request); });
    return opened;
  }

  static void* OpenFile(void* kodiBase, const char* name, unsigned int flags)
  {
    if (IsHttp(TextOf(name)))
    {
      void* handle = CurlCreate(kodiBase, name);
      if (CurlOpen(kodiBase, handle, flags))
        return handle;
      // The add-on gets null and so has nothing to close; the handle must be freed and counted
      // down here.
      CloseFile(kodiBase, handle);
      return nullptr;
    }
    return OpenLocal(kodiBase, Translate(kodiBase, name), "rb");
  }

  static void* OpenFileForWrite(void* kodiBase, const char* name, bool overwrite)
  {
    const std::string path = Translate(kodiBase, name);
    std::error_code error;
    // Without overwrite an existing file is refused up front, because mode "wb" would empty it.
    if (!overwrite && fs::exists(path, error))
      return nullptr;
    return OpenLocal(kodiBase, path, "wb"); // fails when the folder is missing, like Kodi
  }

  static ssize_t ReadFile(void*, void* file, void* buffer, size_t size)
  {
    FileHandle& handle = HandleOf(file);
    if (handle.file)
      return static_cast<ssize_t>(std::fread(buffer, 1, size, handle.file));
    const std::string& body = handle.Body();
    // The position never passes the body's end, as SeekFile refuses such targets, so the
    // subtraction cannot wrap. At the end the count is 0, which signals end of file. With 10
    // bytes, position 8 and size 4, it reads 2.
    const size_t count = std::min(size, body.size() - handle.position);
    std::memcpy(buffer, body.data() + handle.position, count);
    handle.position += count;
    return static_cast<ssize_t>(count);
  }

  static ssize_t WriteFile(void*, void* file, const void* buffer, size_t size)
  {
    FileHandle& handle = HandleOf(file);
    // An HTTP answer cannot be written to.
    if (!handle.file)
      return -1;
    return static_cast<ssize_t>(std::fwrite(buffer, 1, size, handle.file));
  }

  // Returns the new position, or -1 with a memory position unchanged when the target lies outside
  // the body. The end itself is allowed: in a body of 10 bytes, SEEK_END with -3 gives 7 and with
  // 0 gives 10, while 1 is refused.
  static int64_t SeekFile(void*, void* file, int64_t position, int whence)
  {
    FileHandle& handle = HandleOf(file);
    if (handle.file)
    {
      if (std::fseek(handle.file, static_cast<long>(position), whence) != 0)
        return -1;
      return std::ftell(handle.file);
    }
    const auto size = static_cast<int64_t>(handle.Body().size());
    const int64_t base = whence == SEEK_CUR   ? static_cast<int64_t>(handle.position)
                         : whence == SEEK_END ? size
                                              : 0;
    const int64_t target = base + position;
    if (target < 0 || target > size)
      return -1;
    handle.position = static_cast<size_t>(target);
    return target;
  }

  static int64_t GetFilePosition(void*, void* file)
  {
    const FileHandle& handle = HandleOf(file);
    return handle.file ? std::ftell(handle.file) : static_cast<int64_t>(handle.position);
  }

  // Of the properties, only the answer's status line, "HTTP/1.1 <status>"; none when no answer
  // came.
  static char** GetPropertyValues(void*, void* file, int type, const char*, int* count)
  {
    const FileHandle& handle = HandleOf(file);
    *count = 0;
    if (type != ADDON_FILE_PROPERTY_RESPONSE_PROTOCOL || handle.file || handle.request.status == 0)
      return nullptr;
    // Both the array and its string come from malloc, so they have to be released with free, not
    // delete.
    auto** values = static_cast<char**>(std::malloc(sizeof(char*)));
    values[0] = strdup(("HTTP/1.1 " + std::to_string(handle.request.status)).c_str());
    *count = 1;
    return values;
  }

  static int64_t GetFileLength(void*, void* file)
  {
    const FileHandle& handle = HandleOf(file);
    if (!handle.file)
      return static_cast<int64_t>(handle.Body().size());
    // The length is found by seeking to the end, so the position is remembered and put back;
    // otherwise the add-on's next read would start at the end.
    const long current = std::ftell(handle.file);
    std::fseek(handle.file, 0, SEEK_END);
    const long length = std::ftell(handle.file);
    std::fseek(handle.file, current, SEEK_SET);
    return length;
  }

  static void CloseFile(void* kodiBase, void* file)
  {
    FileHandle* handle = &HandleOf(file);
    if (handle->file)
      std::fclose(handle->file);
    delete handle;
    --Table(kodiBase).openHandles;
  }

  static bool FileExists(void* kodiBase, const char* name, bool)
  {
    std::error_code error;
    // A folder of that name does not count as a file; a failed lookup gives false instead of an
    // exception.
    return fs::is_regular_file(Translate(kodiBase, name), error);
  }

  static bool DirectoryExists(void* kodiBase, const char* path)
  {
    std::error_code error;
    return fs::is_directory(Translate(kodiBase, path), error);
  }

  static bool CreateDirectory(void* kodiBase, const char* path)
  {
    std::error_code error;
    // Creates missing parent folders as well. A folder that exists already is no error, so the
    // call succeeds then too.
    fs::create_directories(Translate(kodiBase, path), error);
    return !error;
  }

  // Kodi lists a folder's files whose names end in one of the mask's "|"-separated endings
  // (every file for an empty mask), and its subfolders; each entry's path is the full one.
  static bool GetDirectory(void* kodiBase, const char* path, const char* mask, VFSDirEntry** items,
                           unsigned int* count)
  {
    std::error_code error;
    const std::string folder = TextOf(path);
    fs::directory_iterator listing(Translate(kodiBase, path), error);
    if (error)
      return false;
    std::vector<VFSDirEntry> entries;
    for (const fs::directory_entry& entry : listing)
    {
      const std::string name = entry.path().filename().string();
      const bool isFolder = entry.is_directory(error);
      // The mask applies to files only; subfolders are listed whatever their names.
      if (!isFolder && !MatchesMask(name, TextOf(mask)))
        continue;
      VFSDirEntry item{};
      item.label = CopyForAddon(name);
      item.title = CopyForAddon(name);
      item.path = CopyForAddon(folder + name + (isFolder ? "/" : ""));
      item.folder = isFolder;
      item.size = isFolder ? 0 : entry.file_size(error);
      entries.push_back(item);
    }
    *count = static_cast<unsigned int>(entries.size());
    *items = entries.empty() ? nullptr : new VFSDirEntry[entries.size()];
    // Copies only the pointers, so the strings now belong to the array that FreeDirectory
    // releases. For an empty folder items is null and nothing is copied.
    std::copy(entries.begin(), entries.end(), *items);
    return true;
  }

  // Compares endings case-sensitively. For ".ts|.mkv" the first round takes ".ts" up to the bar at
  // 3, the second starts at 4 and takes ".mkv" up to the mask's end at 8; start then becomes 9 and
  // the loop stops.
  static bool MatchesMask(const std::string& name, const std::string& mask)
  {
    if (mask.empty())
      return true;
    size_t start = 0;
    while (start <= mask.size())
    {
      const size_t bar = std::min(mask.find('|', start), mask.size());
      const std::string ending = mask.substr(start, bar - start);
      // Empty endings, as in "a||b", are skipped, because they would match every name.
      if (!ending.empty() && name.size() >= ending.size() &&
          name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
        return true;
      start = bar + 1;
    }
    return false;
  }

  // The counterpart of GetDirectory: strings go back through free and the array through delete[],
  // matching how each was allocated. A null array with a count of 0 is fine.
  static void FreeDirectory(void*, VFSDirEntry* items, unsigned int count)
  {
    for (unsigned int i = 0; i < count; ++i)
    {
      std::free(items[i].label);
      std::free(items[i].title);
      std::free(items[i].path);
    }
    delete[] items;
  }

  static bool DeleteFile(void* kodiBase, const char* name)
  {
    std::error_code error;
    // Gives false when nothing existed under that name, as well as on an error.
    return fs::remove(Translate(kodiBase, name), error);
  }

  static bool RenameFile(void* kodiBase, const char* from, const char* to)
  {
    return std::rename(Translate(kodiBase, from).c_str(), Translate(kodiBase, to).c_str()) == 0;
  }
};

// The add-on receives a pointer to this object's table, so the object must outlive the add-on's
// use of it.
void FileTable::Install(AddonToKodiFuncTable_Addon& toKodi)
{
  table.file_exists = FileCalls::FileExists;
  table.directory_exists = FileCalls::DirectoryExists;
  table.create_directory = FileCalls::CreateDirectory;
  table.get_directory = FileCalls::GetDirectory;
  table.free_directory = FileCalls::FreeDirectory;
  table.delete_file = FileCalls::DeleteFile;
  table.rename_file = FileCalls::RenameFile;
  table.open_file = FileCalls::OpenFile;
  table.open_file_for_write = FileCalls::OpenFileForWrite;
  table.read_file = FileCalls::ReadFile;
  table.write_file = FileCalls::WriteFile;
  table.seek_file = FileCalls::SeekFile;
  table.get_file_position = FileCalls::GetFilePosition;
  table.get_file_length = FileCalls::GetFileLength;
  table.close_file = FileCalls::CloseFile;
  table.get_property_values = FileCalls::GetPropertyValues;
  table.curl_create = FileCalls::CurlCreate;
  table.curl_add_option = FileCalls::CurlAddOption;
  table.curl_open = FileCalls::CurlOpen;
  toKodi.kodi_filesystem = &table;
}

// Resets what tests configure and record. openHandles is left alone, since handles still open will
// be counted down when they close.
void FileTable::Clear()
{
  ClearCurlRequests();
  memoryAnswers.Assign({});
  loopbackNames.Assign({});
  unreachableOpens = false;
}

MemoryResponder FileTable::MemoryAnswerFor(const std::string& url) const
{
  return memoryAnswers.With(
      [&](const MemoryAnswers& answers)
      {
        MemoryResponder answer;
        size_t longest = 0;
        for (const auto& [prefix, respond] : answers)
        {
          if (prefix.size() >= longest && url.compare(0, prefix.size(), prefix) == 0)
          {
            longest = prefix.size();
            answer = respond;
          }
        }
        return answer;
      });
}

std::vector<CurlRequest> FileTable::CurlRequests() const
{
  return requests.Copy();
}

void FileTable::ClearCurlRequests()
{
  requests.Assign({});
}

void FileTable::ServeFromMemory(const std::string& urlPrefix, std::string body)
{
  // The text is stored once and shared by every answer, so serving a large body repeatedly does
  // not copy it here.
  auto answer = std::make_shared<const std::string>(std::move(body));
  ServeFromMemory(urlPrefix, [answer](const std::string&) { return answer; });
}

void FileTable::ServeFromMemory(const std::string& urlPrefix, MemoryResponder respond)
{
  // Registering the same prefix again replaces its earlier answer.
  memoryAnswers.With([&](MemoryAnswers& answers) { answers[urlPrefix] = std::move(respond); });
}

void FileTable::ResolveToLoopback(const std::string& hostName)
{
  loopbackNames.With([&](std::vector<std::string>& names) { names.push_back(hostName); });
}

void FileTable::StopServingFromMemory(const std::string& urlPrefix)
{
  // Removes only the entry with exactly this prefix; a shorter one that also matches then takes
  // over. An unknown prefix changes nothing.
  memoryAnswers.With([&](MemoryAnswers& answers) { answers.erase(urlPrefix); });
}

int FileTable::OpenHandles() const
{
  return openHandles.load();
}

} // namespace testhost
