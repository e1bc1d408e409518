// SPDX-License-Identifier: GPL-2.0-or-later
//
// The C++ driver of the fake Jellyfin server, as tests of the add-on use it.

#include "FakeJellyfin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

using fakejellyfin::FakeJellyfin;
using fakejellyfin::Options;

namespace
{

// The demo scenario knows this token: a channel request that carries it gets 200, the same path
// without it gets 401.
const char* kDemoToken = "d0d0cafed0d0cafed0d0cafed0d0cafe";

// A parse failure is recorded but does not end the test, so the caller goes on with whatever root
// holds. The message quotes at most the first 200 characters of the text.
Json::Value ParseJson(const std::string& text)
{
  Json::CharReaderBuilder builder;
  Json::Value root;
  std::string errors;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors))
      << errors << " in: " << text.substr(0, 200);
  return root;
}

Options Demo()
{
  Options o;
  o.scenarioFile = FakeJellyfin::DemoScenarioPath();
  return o;
}

bool Contains(const std::vector<std::string>& values, const std::string& value)
{
  return std::find(values.begin(), values.end(), value) != values.end();
}

} // namespace

TEST(FakeJellyfinDriver, StartsOnFreePortsAndStopsWithTheObject)
{
  // Declared outside the block so that the pid can still be probed after both servers are
  // destroyed.
  pid_t pid = -1;
  {
    FakeJellyfin a;
    FakeJellyfin b;
    pid = a.Pid();
    EXPECT_NE(a.Port(), b.Port());
    EXPECT_NE(a.Port(), a.ControlPort());
    EXPECT_EQ(a.BaseUrl(), "http://127.0.0.1:" + std::to_string(a.Port()));
    const auto ping = a.Api("GET", "/System/Ping");
    EXPECT_EQ(ping.status, 200);
    EXPECT_EQ(ping.body, "\"Jellyfin Server\"");
    EXPECT_EQ(ping.contentType, "application/json; charset=utf-8");
    // Signal 0 delivers nothing; it only asks whether the process exists.
    EXPECT_EQ(kill(pid, 0), 0);
  }
  // A killed child that nobody waited for stays as a zombie and still accepts signal 0. ESRCH
  // therefore shows that the destructor waited for the process and did not merely signal it.
  errno = 0;
  EXPECT_EQ(kill(pid, 0), -1); // reaped: the pid no longer exists
  EXPECT_EQ(errno, ESRCH);
}

TEST(FakeJellyfinDriver, ScenarioRequestLogAndFaults)
{
  FakeJellyfin server(Demo());
  const auto channels = server.Api("GET", "/LiveTv/Channels?SortBy=SortName&Limit=2", kDemoToken);
  ASSERT_EQ(channels.status, 200);
  const Json::Value list = ParseJson(channels.body);
  // Limit=2 shortens Items, not the count: the total stays at the scenario's 5 channels while
  // index 1 is the last item returned.
  EXPECT_EQ(list["TotalRecordCount"].asInt(), 5);
  EXPECT_EQ(list["Items"][1]["ChannelNumber"].asString(), "101.1");
  // Refused requests are logged too, which makes this the second of the two entries expected
  // below.
  EXPECT_EQ(server.Api("GET", "/LiveTv/Channels").status, 401);

  const Json::Value requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["method"].asString(), "GET");
  EXPECT_EQ(requests[0]["path"].asString(), "/LiveTv/Channels");
  // A query parameter is logged as a list of values, hence the [0].
  EXPECT_EQ(requests[0]["query"]["Limit"][0].asString(), "2");
  EXPECT_NE(requests[0]["headers"]["Authorization"].asString().find(kDemoToken), std::string::npos);
  server.ClearRequests();
  EXPECT_EQ(server.Requests().size(), 0u);

  Json::Value fault;
  fault["method"] = "GET";
  fault["path"] = "/LiveTv/Channels";
  fault["kind"] = "status";
  fault["status"] = 503;
  // One matching request uses the fault up: the first call below gets 503, the next one 200 again.
  fault["times"] = 1;
  EXPECT_GT(server.AddFault(fault), 0);
  EXPECT_EQ(server.Api("GET", "/LiveTv/Channels", kDemoToken).status, 503);
  EXPECT_EQ(server.Api("GET", "/LiveTv/Channels", kDemoToken).status, 200);

  // The object is reused, so method and path stay as they were. Removing "times" takes away the
  // limit of one answer and leaves it to ClearFaults() to end the fault.
  fault["kind"] = "garbage";
  fault.removeMember("times");
  server.AddFault(fault);
  // The channel list is a JSON object, so a body without any '{' cannot be the real answer.
  EXPECT_EQ(server.Api("GET", "/LiveTv/Channels", kDemoToken).body.find('{'), std::string::npos);
  server.ClearFaults();
  EXPECT_EQ(server.Api("GET", "/LiveTv/Channels", kDemoToken).body.front(), '{');
}

TEST(FakeJellyfinDriver, QuickConnectApprovalAndIssuedSecrets)
{
  FakeJellyfin server(Demo());
  const auto started = server.Api("POST", "/QuickConnect/Initiate");
  ASSERT_EQ(started.status, 200);
  const Json::Value request = ParseJson(started.body);
  // The secret stays with the client, which polls and signs in with it; the code is what a user
  // approves.
  const std::string secret = request["Secret"].asString();
  EXPECT_FALSE(
      ParseJson(server.Api("GET", "/QuickConnect/Connect?secret=" + secret).body)["Authenticated"]
          .asBool());

  // The approval goes through the control port, standing in for a signed-in user. It flips the
  // poll for the same secret from false to true.
  server.ApproveQuickConnect(request["Code"].asString(), "demo");
  EXPECT_TRUE(
      ParseJson(server.Api("GET", "/QuickConnect/Connect?secret=" + secret).body)["Authenticated"]
          .asBool());
  // The token argument is empty because the client has none yet: this call trades the approved
  // secret for one.
  const auto exchanged = server.Api("POST", "/Users/AuthenticateWithQuickConnect", "",
                                    "{\"Secret\":\"" + secret + "\"}");
  ASSERT_EQ(exchanged.status, 200);
  const std::string token = ParseJson(exchanged.body)["AccessToken"].asString();
  EXPECT_EQ(server.Api("GET", "/LiveTv/Recordings", token).status, 200);

  const auto secrets = server.IssuedSecrets();
  // The list must hold what this run issued (secret and token) as well as what came with the
  // scenario. The std::string conversions give the braced list a single element type, without
  // which the loop would not compile.
  for (const std::string& s : {secret, token, std::string(kDemoToken), std::string("demo")})
    EXPECT_TRUE(Contains(secrets, s)) << s;
}

TEST(FakeJellyfinDriver, VersionSwitchAndControlErrors)
{
  Options o = Demo();
  o.version = "10.9";
  FakeJellyfin server(o);
  // The 404 shows that the option took effect. After SetVersion() the same process answers 200 to
  // the same token, so switching needs no restart.
  EXPECT_EQ(server.Api("GET", "/System/Info/Storage", kDemoToken).status, 404);
  server.SetVersion("10.11");
  EXPECT_EQ(server.Api("GET", "/System/Info/Storage", kDemoToken).status, 200);

  EXPECT_THROW(server.Control("GET", "/no-such-endpoint"), std::runtime_error);
  Json::Value bad;
  bad["kind"] = "explode";
  EXPECT_THROW(server.AddFault(bad), std::runtime_error);
  EXPECT_THROW(server.SetVersion("9.0"), std::runtime_error);
  // No Quick Connect request was started on this server, so no code is pending and the approval
  // has to fail.
  EXPECT_THROW(server.ApproveQuickConnect("000000"), std::runtime_error);
}

TEST(FakeJellyfinDriver, ABrokenScenarioFailsTheStart)
{
  const std::string path = testing::TempDir() + "fake-jellyfin-broken.json";
  // The text is valid JSON, so it is the content of the channel entry that must be rejected. The
  // temporary stream closes at the end of this statement, which puts the text on disk before the
  // server reads it.
  std::ofstream(path) << "{\"channels\": [{\"number\": \"1\"}]}";
  Options o;
  o.scenarioFile = path;
  EXPECT_THROW(FakeJellyfin server(o), std::runtime_error);
  std::remove(path.c_str());
}
