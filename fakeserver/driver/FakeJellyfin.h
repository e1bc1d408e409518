// SPDX-License-Identifier: GPL-2.0-or-later
//
// FakeJellyfin: runs the fake Jellyfin server (fakeserver/fake_jellyfin.py) as a child process for
// a test and talks to its control port.
//
// Construction starts the server on free loopback ports and returns once it answers; destruction
// stops it (SIGTERM, then SIGKILL after a grace period) and reaps the process. Every instance has
// its own ports, so tests may run many servers in parallel.
//
// Control() and the helpers throw std::runtime_error when the control port answers with an error
// or cannot be reached; they never throw for what the Jellyfin port answers (use Api() for that).

#pragma once

#include <json/json.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace fakejellyfin
{

struct Options
{
  std::string scenarioFile;   // JSON scenario to load at start; empty: an empty server
  std::string version;        // "10.9", "10.10" or "10.11"; empty: the scenario's or 10.11
  std::string requestLogFile; // optional JSON-lines log of every API request
  std::vector<std::string>
      extraArgs; // more command-line options, e.g. "--generate-channels", "100"
  int startTimeoutMs = 20000;
};

struct HttpAnswer
{
  long status = 0; // 0 when no HTTP answer arrived
  std::string body;
  std::string contentType;
  std::string error; // curl's message when the transfer failed
};

class FakeJellyfin
{
public:
  explicit FakeJellyfin(const Options& options = Options());
  ~FakeJellyfin();

  FakeJellyfin(const FakeJellyfin&) = delete;
  FakeJellyfin& operator=(const FakeJellyfin&) = delete;

  // "http://127.0.0.1:<port>", the address the add-on is configured with.
  std::string BaseUrl() const;
  int Port() const { return m_port; }
  int ControlPort() const { return m_controlPort; }
  pid_t Pid() const { return m_pid; }

  // One control request: method "GET", "POST", "PUT", "PATCH" or "DELETE"; a null body sends none.
  Json::Value Control(const std::string& method, const std::string& path,
                      const Json::Value& body = Json::Value());

  // One request to the Jellyfin port (for checks that bypass the add-on). `token` adds a
  // MediaBrowser authorisation header with that token; `body` is sent as is when not empty.
  HttpAnswer Api(const std::string& method, const std::string& pathAndQuery,
                 const std::string& token = "", const std::string& body = "") const;

  Json::Value LoadScenario(const Json::Value& scenario);
  Json::Value LoadScenarioFile(const std::string& path);
  Json::Value SetVersion(const std::string& version);
  // Adds a fault (see README: method, path, kind, status, times, ...) and returns its id.
  int AddFault(const Json::Value& fault);
  void ClearFaults();
  // Every request the Jellyfin port received since the last ClearRequests(), oldest first.
  Json::Value Requests();
  void ClearRequests();
  // Approves a pending Quick Connect code for a user (name or id); empty code: the only pending
  // one.
  Json::Value ApproveQuickConnect(const std::string& code = "", const std::string& user = "");
  // Every token, password, Quick Connect secret and API key the server issued or knew.
  std::vector<std::string> IssuedSecrets();

  // Absolute path of the bundled demo scenario.
  static std::string DemoScenarioPath();

private:
  void Start(const Options& options);
  void Stop();

  pid_t m_pid = -1;
  int m_port = 0;
  int m_controlPort = 0;
  std::string m_tempDir;
};

} // namespace fakejellyfin
