// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "FakeJellyfin.h"
#include "jellyfin/JellyfinClient.h"
#include "settings/InstanceSettings.h"
#include "support/HostFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace nivra::test
{

// Accounts of the scenario every test starts from.
inline const std::string ADMIN_NAME = "Tester";
inline const std::string ADMIN_ID = "6a1b9d3e2c7f48b0a5e4d3c2b1a09f87";
inline const std::string ADMIN_PASSWORD = "kestrel lantern 42";
inline const std::string ADMIN_TOKEN = "c0ffee00c0ffee00c0ffee00c0ffee01";
inline const std::string VIEWER_NAME = "Viewer";
inline const std::string VIEWER_PASSWORD = "quiet harbour 77";
inline const std::string DEVICE_ID = "nivra-test-device";
// The server's own id ("Id" of its public information), which channel uids are made from.
inline const std::string SERVER_ID = "5e7ae700000000000000000000000001";

// A JSON value a test writes as text; the test fails when the text is not JSON.
inline Json::Value ParseJson(const std::string& text)
{
  Json::Value value;
  std::istringstream in(text);
  std::string errors;
  if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors))
    ADD_FAILURE() << "bad JSON in a test: " << errors;
  return value;
}

// A loopback port that nothing listens on: connecting is refused, as with a stopped server.
inline int ClosedPort()
{
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

// The log lines that contain any of the secrets.
inline std::vector<std::string> LinesWithSecrets(const std::vector<testhost::LogLine>& log,
                                                 const std::vector<std::string>& secrets)
{
  std::vector<std::string> leaks;
  for (const auto& line : log)
    for (const auto& secret : secrets)
      if (!secret.empty() && line.text.find(secret) != std::string::npos)
        leaks.push_back(line.text);
  return leaks;
}

// A fake Jellyfin server (one per test suite, reloaded for every test) and an add-on configured
// to talk to it. After every test the add-on's log is searched for every token, password and
// Quick Connect secret the server issued or knew, and for every password a test typed.
class FakeServerTest : public HostTest
{
protected:
  static void SetUpTestSuite() { server = std::make_unique<fakejellyfin::FakeJellyfin>(); }
  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override
  {
    server->ClearFaults();
    server->LoadScenario(Scenario());
    server->ClearRequests();
    host.SetString("jellyfinServerAddress", server->BaseUrl());
    host.SetString("deviceId", DEVICE_ID);
  }

  void TearDown() override
  {
    std::vector<std::string> secrets = server->IssuedSecrets();
    secrets.insert(secrets.end(), typedSecrets.begin(), typedSecrets.end());
    for (const auto& leak : LinesWithSecrets(host.Log(), secrets))
      ADD_FAILURE() << "a secret reached the log: " << leak;
  }

  static Json::Value Scenario()
  {
    Json::Value admin;
    admin["name"] = ADMIN_NAME;
    admin["id"] = ADMIN_ID;
    admin["password"] = ADMIN_PASSWORD;
    admin["administrator"] = true;
    admin["tokens"][0]["token"] = ADMIN_TOKEN;
    admin["tokens"][0]["deviceId"] = DEVICE_ID;
    Json::Value viewer;
    viewer["name"] = VIEWER_NAME;
    viewer["password"] = VIEWER_PASSWORD;
    Json::Value scenario;
    scenario["server"]["name"] = "Harbour Media";
    scenario["server"]["id"] = SERVER_ID;
    scenario["users"].append(admin);
    scenario["users"].append(viewer);
    return scenario;
  }

  void StoreCredentials(const std::string& token, const std::string& userId)
  {
    host.SetString("jellyfinAccessToken", token);
    host.SetString("jellyfinUserId", userId);
    host.SetBool("isLoggedIn", !token.empty());
  }

  // Settings read from what the host holds now.
  static std::shared_ptr<orvane::settings::InstanceSettings> ReadSettings()
  {
    return std::make_shared<orvane::settings::InstanceSettings>();
  }

  // What the server received, oldest first; optionally only one method and path.
  static std::vector<Json::Value> Received(const std::string& method = "",
                                           const std::string& path = "")
  {
    std::vector<Json::Value> requests;
    for (const auto& request : server->Requests())
      if ((method.empty() || request["method"].asString() == method) &&
          (path.empty() || request["path"].asString() == path))
        requests.push_back(request);
    return requests;
  }

  // Adds a fault for the next `times` requests to path (all when times is 0).
  static void Fault(const std::string& method, const std::string& path, Json::Value fault,
                    int times = 0)
  {
    fault["method"] = method;
    fault["path"] = path;
    if (times > 0)
      fault["times"] = times;
    server->AddFault(fault);
  }

  // The add-on's log lines at error level, oldest first.
  std::vector<std::string> ErrorLines() const
  {
    std::vector<std::string> lines;
    for (const auto& line : host.Log())
      if (line.level == ADDON_LOG_ERROR)
        lines.push_back(line.text);
    return lines;
  }

  // The notifications shown, as "info: text", "warning: text" or "error: text".
  std::vector<std::string> Shown() const
  {
    std::vector<std::string> shown;
    for (const auto& n : host.Notifications())
    {
      const std::string kind = n.image == "DefaultIconWarning.png" ? "warning: "
                               : n.image == "DefaultIconError.png" ? "error: "
                                                                   : "info: ";
      shown.push_back(kind + n.text);
    }
    return shown;
  }

  static Json::Value StatusFault(int status)
  {
    Json::Value fault;
    fault["kind"] = "status";
    fault["status"] = status;
    return fault;
  }

  static Json::Value BodyFault(const Json::Value& body)
  {
    Json::Value fault;
    fault["kind"] = "body";
    fault["body"] = body;
    return fault;
  }

  inline static std::unique_ptr<fakejellyfin::FakeJellyfin> server;
  std::vector<std::string> typedSecrets;
};

} // namespace nivra::test
