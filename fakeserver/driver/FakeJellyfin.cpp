// SPDX-License-Identifier: GPL-2.0-or-later

#include "FakeJellyfin.h"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef FAKE_JELLYFIN_SCRIPT
#error "FAKE_JELLYFIN_SCRIPT must name fake_jellyfin.py (set by fakeserver/CMakeLists.txt)"
#endif
#ifndef FAKE_JELLYFIN_PYTHON
// A bare name is enough, because posix_spawnp searches PATH for it.
#define FAKE_JELLYFIN_PYTHON "python3"
#endif
#ifndef FAKE_JELLYFIN_SCENARIOS
#error "FAKE_JELLYFIN_SCENARIOS must name fakeserver/scenarios (set by fakeserver/CMakeLists.txt)"
#endif

// Runs the server script as a child process and talks to it over loopback HTTP with libcurl. Start
// creates a temporary folder, spawns the script and polls for the port file written there, which
// supplies the two port numbers the later calls depend on. Control calls go to the control port
// and turn failures into exceptions, while Api calls go to the server port and hand back whatever
// came. Stop ends the process and removes the folder, and also cleans up when the script cannot be
// started or does not come up.
extern char** environ;

namespace fakejellyfin
{
namespace
{

// Threads that make their first transfer at the same time wait here until the one global
// initialisation has finished.
void GlobalCurlInit()
{
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl may deliver a body in several pieces, hence the append. Returning anything but the
// number of bytes received would make it abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* target)
{
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Failures of the transfer itself are put in answer.error and not thrown. An HTTP error is no such
// failure: a 404 leaves error empty and sets status to 404.
HttpAnswer Transfer(const std::string& url, const std::string& method,
                    const std::vector<std::string>& headers, const std::string& body, bool sendBody)
{
  GlobalCurlInit();
  HttpAnswer answer;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl)
  {
    answer.error = "curl_easy_init failed";
    return answer;
  }
  curl_slist* list = nullptr;
  for (const auto& h : headers)
    list = curl_slist_append(list, h.c_str());
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*"); // loopback only, whatever the environment says
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  // CURLOPT_CUSTOMREQUEST changes only the method word; without NOBODY, curl would wait for a body
  // that a HEAD answer never has.
  if (method == "HEAD")
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (sendBody)
  {
    // libcurl keeps this pointer without copying the data, so body must stay alive until the
    // transfer is done. The explicit size lets a body contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  // Keeps libcurl from using signals for its timeouts, which would not work in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK)
    answer.error = curl_easy_strerror(rc);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  // The string belongs to the curl handle, so it is copied before the handle is cleaned up. It
  // stays null when the answer has no Content-Type.
  char* type = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
    answer.contentType = type;
  curl_slist_free_all(list);
  return answer;
}

Json::Value Parse(const std::string& text, const std::string& what)
{
  Json::CharReaderBuilder builder;
  Json::Value root;
  std::string errors;
  std::istringstream in(text);
  if (!Json::parseFromStream(builder, in, &root, &errors))
    throw std::runtime_error(what + ": answer is not JSON: " + errors);
  return root;
}

std::string Compact(const Json::Value& value)
{
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

// On failure out is left untouched, and Start uses the false result as its sign that the port file
// does not exist yet.
bool ReadFile(const std::string& path, std::string& out)
{
  std::ifstream in(path);
  if (!in)
    return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

} // namespace

FakeJellyfin::FakeJellyfin(const Options& options)
{
  Start(options);
}

FakeJellyfin::~FakeJellyfin()
{
  Stop();
}

std::string FakeJellyfin::DemoScenarioPath()
{
  return std::string(FAKE_JELLYFIN_SCENARIOS) + "/demo.json";
}

std::string FakeJellyfin::BaseUrl() const
{
  return "http://127.0.0.1:" + std::to_string(m_port);
}

void FakeJellyfin::Start(const Options& options)
{
  char dirTemplate[] = "/tmp/fake-jellyfin-XXXXXX";
  if (!mkdtemp(dirTemplate))
    throw std::runtime_error(std::string("FakeJellyfin: mkdtemp failed: ") + std::strerror(errno));
  m_tempDir = dirTemplate;
  const std::string portFile = m_tempDir + "/ports.json";

  // Port 0 asks the system for a free port, so several servers can run side by side; the numbers
  // actually chosen come back through the port file.
  std::vector<std::string> args = {FAKE_JELLYFIN_PYTHON,
                                   FAKE_JELLYFIN_SCRIPT,
                                   "--port",
                                   "0",
                                   "--control-port",
                                   "0",
                                   "--port-file",
                                   portFile};
  if (!options.scenarioFile.empty())
    args.insert(args.end(), {"--scenario", options.scenarioFile});
  if (!options.version.empty())
    args.insert(args.end(), {"--version", options.version});
  if (!options.requestLogFile.empty())
    args.insert(args.end(), {"--request-log", options.requestLogFile});
  args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
  // These pointers lead into the strings in args, so args must not change from here until the
  // process is spawned. The list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output and input are redirected. Standard error is inherited, so messages from a
  // failed start remain visible.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The error number is the return value; errno is not used, which is why rc goes into the message
  // below.
  const int rc = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
  {
    m_pid = -1;
    // A destructor does not run for an object whose constructor threw, so the folder has to be
    // removed here. With m_pid at -1, Stop sends no signal.
    Stop();
    throw std::runtime_error(std::string("FakeJellyfin: cannot start ") + FAKE_JELLYFIN_PYTHON +
                             ": " + std::strerror(rc));
  }

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(options.startTimeoutMs);
  std::string text;
  while (!ReadFile(portFile, text))
  {
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid)
    {
      // waitpid has already collected the child, and the system may give its number to another
      // process, so Stop must not signal it.
      m_pid = -1;
      Stop();
      throw std::runtime_error("FakeJellyfin: the server exited during start-up (see its stderr)");
    }
    if (std::chrono::steady_clock::now() > deadline)
    {
      // Here the child is still running, so m_pid stays set and Stop terminates it.
      Stop();
      throw std::runtime_error("FakeJellyfin: the server did not start in time");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const Json::Value ports = Parse(text, "port file");
  m_port = ports["port"].asInt();
  m_controlPort = ports["controlPort"].asInt();
  // The port file is written once both ports listen; one health call confirms the control port.
  Control("GET", "/health");
}

// May be called repeatedly: clearing m_pid and m_tempDir turns a second call into a no-op.
void FakeJellyfin::Stop()
{
  if (m_pid > 0)
  {
    kill(m_pid, SIGTERM);
    int status = 0;
    bool reaped = false;
    for (int i = 0; i < 250 && !reaped; ++i) // up to 5 s
    {
      reaped = waitpid(m_pid, &status, WNOHANG) == m_pid;
      if (!reaped)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!reaped)
    {
      // SIGKILL cannot be caught or ignored, so the wait that follows may block; it collects the
      // child, which would otherwise remain as a zombie.
      kill(m_pid, SIGKILL);
      waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
  }
  if (!m_tempDir.empty())
  {
    // rmdir removes only empty folders, so the port file goes first.
    std::remove((m_tempDir + "/ports.json").c_str());
    rmdir(m_tempDir.c_str());
    m_tempDir.clear();
  }
}

// A null body means a request without one, while an empty object is sent as "{}". The answer is
// parsed before the status is checked, because the server's error text is taken from the JSON; any
// status other than 200 then throws.
Json::Value FakeJellyfin::Control(const std::string& method, const std::string& path,
                                  const Json::Value& body)
{
  const bool sendBody = !body.isNull();
  const HttpAnswer answer = Transfer("http://127.0.0.1:" + std::to_string(m_controlPort) + path,
                                     method, {"Content-Type: application/json"},
                                     sendBody ? Compact(body) : std::string(), sendBody);
  const std::string what = "control " + method + " " + path;
  if (!answer.error.empty())
    throw std::runtime_error(what + ": " + answer.error);
  Json::Value value = Parse(answer.body, what);
  if (answer.status != 200)
    throw std::runtime_error(what + " -> " + std::to_string(answer.status) + ": " +
                             value.get("error", "").asString());
  return value;
}

// HTTP errors and failed transfers are left for the caller to inspect in the returned answer. An
// empty token still sends the client identification, just without a Token field, and an empty body
// sends none.
HttpAnswer FakeJellyfin::Api(const std::string& method, const std::string& pathAndQuery,
                             const std::string& token, const std::string& body) const
{
  std::vector<std::string> headers = {"Content-Type: application/json"};
  std::string auth = "Authorization: MediaBrowser Client=\"FakeJellyfin driver\", Device=\"test\", "
                     "DeviceId=\"fake-jellyfin-driver\", Version=\"1.0.0\"";
  if (!token.empty())
    auth += ", Token=\"" + token + "\"";
  headers.push_back(auth);
  return Transfer(BaseUrl() + pathAndQuery, method, headers, body, !body.empty());
}

Json::Value FakeJellyfin::LoadScenario(const Json::Value& scenario)
{
  return Control("POST", "/scenario", scenario);
}

// The file is parsed on this side first, so bad JSON is reported with its path before any request
// is made.
Json::Value FakeJellyfin::LoadScenarioFile(const std::string& path)
{
  std::string text;
  if (!ReadFile(path, text))
    throw std::runtime_error("FakeJellyfin: cannot read scenario " + path);
  return LoadScenario(Parse(text, path));
}

Json::Value FakeJellyfin::SetVersion(const std::string& version)
{
  Json::Value body;
  body["version"] = version;
  return Control("PATCH", "/server", body);
}

// The answer is read as a list, and the id of its first element is returned.
int FakeJellyfin::AddFault(const Json::Value& fault)
{
  return Control("POST", "/faults", fault)[0]["id"].asInt();
}

void FakeJellyfin::ClearFaults()
{
  Control("DELETE", "/faults");
}

Json::Value FakeJellyfin::Requests()
{
  return Control("GET", "/requests");
}

void FakeJellyfin::ClearRequests()
{
  Control("DELETE", "/requests");
}

Json::Value FakeJellyfin::ApproveQuickConnect(const std::string& code, const std::string& user)
{
  // Created as an object so that with both arguments empty "{}" is still sent; a default value
  // would be null, which Control takes as no body.
  Json::Value body(Json::objectValue);
  if (!code.empty())
    body["code"] = code;
  if (!user.empty())
    body["user"] = user;
  return Control("POST", "/quickconnect/approve", body);
}

std::vector<std::string> FakeJellyfin::IssuedSecrets()
{
  const Json::Value secrets = Control("GET", "/secrets");
  std::vector<std::string> out;
  for (const auto& v : secrets["all"])
    out.push_back(v.asString());
  return out;
}

} // namespace fakejellyfin
