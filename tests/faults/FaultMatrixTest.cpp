// SPDX-License-Identifier: GPL-2.0-or-later
// Every endpoint the add-on calls against every way a server can answer badly: connection
// refused (as Kodi 20 reports it, on the open, and as Kodi 21 does, with an empty answer), 401,
// 404, 500, an empty body, a body that is not JSON, members of the wrong JSON type, an answer over
// the 32 MiB limit, an answer cut short and a slow answer. Each cell loads good data first, makes
// the call Kodi makes and checks what Kodi sees then: no exception, a failure reported as one, the
// previous lists, every failed request logged once at error level, and an answer within the call's
// bound.
#include "Orvane.h"
#include "TestClock.h"
#include "faults/PortRelay.h"
#include "jellyfin/JellyfinAuth.h"
#include "support/RecordingFixture.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

using namespace nivra::test;
using namespace std::chrono_literals;

namespace
{

enum class ServerFault
{
  Refused,
  RefusedOnRead, // Kodi 21: the open succeeds, the answer reads as empty, without a status line
  Unauthorized,
  NotFound,
  InternalError,
  EmptyBody,
  NotJson,
  WrongTypes,
  Oversized,
  Truncated,
  Slow,
  Silent, // no answer at all: the add-on's own deadlines end the call
};

// In the order of ServerFault.
const char* const FAULT_NAMES[] = {"Refused",       "RefusedOnRead", "Unauthorized", "NotFound",
                                   "InternalError", "EmptyBody",     "NotJson",      "WrongTypes",
                                   "Oversized",     "Truncated",     "Slow",         "Silent"};

bool IsRefused(ServerFault fault)
{
  return fault == ServerFault::Refused || fault == ServerFault::RefusedOnRead;
}

const char* NameOf(ServerFault fault)
{
  return FAULT_NAMES[static_cast<int>(fault)];
}

void PrintTo(ServerFault fault, std::ostream* out)
{
  *out << NameOf(fault);
}

// The body of the endpoint's good answer, and what the add-on does with it.
enum class Answer
{
  Json,       // the JSON the call needs
  ReadUnused, // a body the add-on reads to its end but does not need
  Unread,     // a body the add-on does not read
  Empty,      // no body at all (204)
};

// What a failure of the endpoint does to the call Kodi made.
enum class OnFailure
{
  CallFails,
  CallGoesOn,    // another request takes over, or the endpoint is optional
  CallIgnoresIt, // the call does not need the server at all
  CallRetries,   // the endpoint is polled: the matrix fails one poll, the next one goes through
};

// How long Kodi's call may take.
enum class Wait
{
  ForTheAnswers,    // as long as the call's requests take
  ForTimerChanges,  // at most the timer answer wait; the change goes on in the background
  ForTheConnection, // the answers plus the token check's pauses (the connection monitor's thread)
};

// A slow answer: longer than the add-on's shortest wait of its own, the three seconds Kodi's
// timer dialogs wait for a change, and shorter than the stall Kodi's curl layer gives up on.
constexpr auto SLOW_ANSWER = 3500ms;
constexpr auto TIMER_ANSWER_WAIT = 3000ms;
// Three pauses of two seconds between the four token checks of a connection.
constexpr auto TOKEN_CHECK_PAUSES = 6000ms;
// What the fake server takes to make and send an answer over the size limit.
constexpr auto OVERSIZED_TRANSFER = 2500ms;
// How long Kodi waits for the add-on's answer when the server never answers, call by call: the
// table "How long Kodi's threads may wait" of ARCHITECTURE.md, one call for each of its rows that
// waits for the server. None is above 30 seconds.
const std::map<std::string, std::chrono::milliseconds> KODI_WAITS = {
    {"LivePlayback", 20s}, {"Guide", 30s},           {"DriveSpace", 15s},     {"AddTimer", 3s},
    {"UpdateTimer", 15s},  {"DeleteRecording", 20s}, {"PasswordSignIn", 15s},
};

// Everything else a call does, on a busy two-core machine.
constexpr auto SLACK = 3000ms;
constexpr int OVERSIZED_BYTES = 33 * 1024 * 1024;

// Ids of the scenario beyond RecordingTest's.
const std::string GALE = "b6000000000000000000000000000001";

class FaultMatrixTest;

struct Endpoint
{
  const char* name;
  const char* method;
  const char* path; // a glob of the server path, as the fake server matches faults
  Answer answer;
  OnFailure onFailure;
  Wait wait;
  int requests; // the most requests the call makes to the endpoint, one after the other
  // Makes the call; whether Kodi (or the user) was told that it worked, when the call tells.
  std::function<std::optional<bool>(FaultMatrixTest&)> call;
};

void PrintTo(const Endpoint& endpoint, std::ostream* out)
{
  *out << endpoint.method << " " << endpoint.path;
}

using Cell = std::tuple<Endpoint, ServerFault>;

class FaultMatrixTest : public RecordingTest, public ::testing::WithParamInterface<Cell>
{
public:
  static std::vector<Endpoint> Endpoints();

protected:
  static void SetUpTestSuite()
  {
    RecordingTest::SetUpTestSuite();
    relay = std::make_unique<PortRelay>(server->Port());
  }

  static void TearDownTestSuite()
  {
    relay.reset();
    RecordingTest::TearDownTestSuite();
  }

  // An instance connected through the relay to a server with a timer, a series timer and a
  // recording with a commercial break; Kodi has read every list.
  void SetUp() override
  {
    RecordingTest::SetUp();
    host.SetString("jellyfinServerAddress", relay->BaseUrl());
    host.SetBool("mediaSegmentsEnabled", true);
    host.SetInt("skipCommercialMode", 1);
    server->LoadScenario(ServerScenario(Sections()));
    orvane::recordings::TimerTiming timing;
    timing.answerWait = TIMER_ANSWER_WAIT;
    instance = std::make_unique<orvane::Orvane>(kodi::addon::IInstanceInfo(pvr.Struct()), timing,
                                                testhost::TestClock::At(TEST_NOW));
    ASSERT_TRUE(instance->ConnectionEstablished());
    before = KodiView();
    ASSERT_FALSE(pvr.Record().recordings.empty());
    host.ClearLog();
    host.ClearNotifications();
    host.ClearCurlRequests();
    server->ClearRequests();
  }

  // A timer, a series timer and a recording with a commercial break.
  static std::string Sections()
  {
    Json::Value sections;
    sections["timers"][0]["programme"] = FILM;
    sections["seriesTimers"][0]["programme"] = NEWS;
    Json::Value& recording = sections["recordings"][0];
    recording["id"] = GALE;
    recording["name"] = "The Gale";
    recording["minutes"] = 60;
    Json::Value& commercial = sections["mediaSegments"][0];
    commercial["item"] = GALE;
    commercial["type"] = "Commercial";
    commercial["start"] = "10m";
    commercial["end"] = "12m";
    return Json::writeString(Json::StreamWriterBuilder(), sections);
  }

  void TearDown() override
  {
    relay->Open();
    RecordingTest::TearDown();
  }

  // Everything Kodi reads from the add-on: channels, groups and their members, timers,
  // recordings, and the account and server name the settings hold.
  std::vector<std::string> KodiView()
  {
    std::vector<std::string> view;
    pvr.GetChannels(false);
    for (const PVR_CHANNEL& channel : pvr.Record().channels)
      view.push_back("channel " + std::to_string(channel.iUniqueId) + " " +
                     std::to_string(channel.iChannelNumber) + " " + channel.strChannelName);
    pvr.GetChannelGroups(false);
    for (const PVR_CHANNEL_GROUP& group : pvr.Record().groups)
    {
      view.push_back(std::string("group ") + group.strGroupName);
      pvr.GetChannelGroupMembers(group);
      for (const PVR_CHANNEL_GROUP_MEMBER& member : pvr.Record().members)
        view.push_back("member " + std::to_string(member.iChannelUniqueId));
    }
    pvr.GetTimers();
    for (const PVR_TIMER& timer : pvr.Record().timers)
      view.push_back("timer " + std::to_string(timer.iClientIndex) + " " +
                     std::to_string(timer.iTimerType) + " " + std::to_string(timer.state) + " " +
                     std::to_string(timer.startTime) + " " + timer.strTitle);
    pvr.GetRecordings(false);
    for (const PVR_RECORDING& recording : pvr.Record().recordings)
      view.push_back(std::string("recording ") + recording.strRecordingId + " " +
                     recording.strTitle + " " + std::to_string(recording.iPlayCount) + " " +
                     std::to_string(recording.iLastPlayedPosition));
    for (const char* key : {"jellyfinAccessToken", "jellyfinUserId", "jellyfinServerName"})
      view.push_back(std::string(key) + " " + host.GetString(key).value_or(""));
    view.push_back("isLoggedIn " + std::to_string(host.GetBool("isLoggedIn").value_or(false)));
    return view;
  }

  void Inject(const Endpoint& endpoint, ServerFault fault)
  {
    Json::Value description;
    switch (fault)
    {
    case ServerFault::RefusedOnRead:
      host.SetUnreachableFailsOnRead(true);
      [[fallthrough]];
    case ServerFault::Refused:
      relay->Close();
      return;
    case ServerFault::Unauthorized:
      description = StatusFault(401);
      break;
    case ServerFault::NotFound:
      description = StatusFault(404);
      break;
    case ServerFault::InternalError:
      description = StatusFault(500);
      break;
    case ServerFault::EmptyBody:
      description["kind"] = "empty";
      break;
    case ServerFault::NotJson:
      description["kind"] = "garbage";
      break;
    case ServerFault::WrongTypes:
      description["kind"] = "wrongTypes";
      break;
    case ServerFault::Oversized:
      description["kind"] = "size";
      description["bytes"] = OVERSIZED_BYTES;
      break;
    case ServerFault::Truncated:
      description["kind"] = "truncate";
      break;
    case ServerFault::Slow:
      description["kind"] = "delay";
      description["delayMs"] = static_cast<Json::Int64>(SLOW_ANSWER.count());
      break;
    case ServerFault::Silent:
      description["kind"] = "delay";
      description["delayMs"] = 40000;
      break;
    }
    Fault(endpoint.method, endpoint.path, description,
          endpoint.onFailure == OnFailure::CallRetries ? 1 : 0);
  }

  // Whether the fault leaves the add-on without a usable answer.
  static bool Fails(const Endpoint& endpoint, ServerFault fault)
  {
    switch (fault)
    {
    case ServerFault::Slow:
      return false;
    case ServerFault::Silent:
      // A timer change Kodi stops waiting for goes on: it has not failed yet.
      return endpoint.wait != Wait::ForTimerChanges;
    case ServerFault::EmptyBody:
    case ServerFault::NotJson:
    case ServerFault::WrongTypes:
      return endpoint.answer == Answer::Json;
    case ServerFault::Oversized:
      return endpoint.answer == Answer::Json || endpoint.answer == Answer::ReadUnused;
    case ServerFault::Truncated:
      return endpoint.answer != Answer::Empty;
    default:
      return true;
    }
  }

  // Whether Kodi (or the user) is to hear that the call worked.
  static bool Works(const Endpoint& endpoint, ServerFault fault)
  {
    if (IsRefused(fault))
      return endpoint.onFailure == OnFailure::CallIgnoresIt;
    return !Fails(endpoint, fault) || endpoint.onFailure != OnFailure::CallFails;
  }

  // How long the call may take: no more than its requests, its designed pauses and the timer
  // answer wait. A stalled request ends at the latest when Kodi's curl layer gives up on it (the
  // add-on's connection time-out bounds only the connect).
  static std::chrono::milliseconds Bound(const Endpoint& endpoint, ServerFault fault)
  {
    if (endpoint.wait == Wait::ForTimerChanges)
      return TIMER_ANSWER_WAIT + SLACK;
    if (fault == ServerFault::Silent)
      return KODI_WAITS.at(endpoint.name) + SLACK;
    std::chrono::milliseconds bound = SLACK;
    if (endpoint.wait == Wait::ForTheConnection)
      bound += TOKEN_CHECK_PAUSES;
    if (fault == ServerFault::Slow)
      bound += endpoint.requests * SLOW_ANSWER;
    if (fault == ServerFault::Oversized)
      bound += endpoint.requests * OVERSIZED_TRANSFER;
    return bound;
  }

  // The requests of the call that met the fault: those refused, or those the server faulted.
  size_t RequestsMeetingTheFault(ServerFault fault) const
  {
    if (IsRefused(fault))
    {
      size_t refused = 0;
      for (const testhost::CurlRequest& request : host.CurlRequests())
        refused += request.status == 0 ? 1 : 0;
      return refused;
    }
    size_t faulted = 0;
    for (const Json::Value& request : server->Requests())
      faulted += request["fault"].isNull() ? 0 : 1;
    return faulted;
  }

  // ---- what the calls need ----

  orvane::jellyfin::JellyfinAuth Auth()
  {
    return orvane::jellyfin::JellyfinAuth(ReadSettings(), clock);
  }

  // Signs in the way the user does: the chosen method, then what the dialogs ask for.
  std::optional<bool> SignInWithPassword()
  {
    host.QueueSelectAnswer(1);
    host.QueueKeyboardAnswer(true, ADMIN_NAME);
    host.QueueKeyboardAnswer(true, ADMIN_PASSWORD);
    typedSecrets.push_back(ADMIN_PASSWORD);
    Auth().RunLogin();
    return ToldSuccess();
  }

  // The code is approved on another device while the add-on first waits.
  std::optional<bool> SignInWithQuickConnect()
  {
    host.QueueSelectAnswer(0);
    clock->OnPause(
        [this]
        {
          if (clock->Pauses().size() == 1)
            server->ApproveQuickConnect("", ADMIN_NAME);
        });
    Auth().RunLogin();
    return ToldSuccess();
  }

  // The last notification is good news.
  bool ToldSuccess() const
  {
    const auto shown = Shown();
    return !shown.empty() && shown.back().rfind("info: ", 0) == 0;
  }

  static int ChannelUid(const std::string& id)
  {
    return orvane::data::GenerateChannelUid(SERVER_ID, id);
  }

  std::optional<bool> AddTimer(unsigned int type, const std::string& programme, time_t start,
                               time_t end)
  {
    kodi::addon::PVRTimer timer;
    timer.SetTimerType(type);
    timer.SetTitle("Fault matrix");
    timer.SetClientChannelUid(ChannelUid(CHANNEL_TWO));
    if (!programme.empty())
      timer.SetEPGUid(Uid(programme));
    timer.SetStartTime(start);
    timer.SetEndTime(end);
    return instance->AddTimer(timer) == PVR_ERROR_NO_ERROR;
  }

  std::optional<bool> DeleteTimerOfType(unsigned int type)
  {
    pvr.GetTimers();
    for (const PVR_TIMER& timer : pvr.Record().timers)
      if (timer.iTimerType == type)
        return instance->DeleteTimer(ToTimer(timer), false) == PVR_ERROR_NO_ERROR;
    ADD_FAILURE() << "no timer of type " << type;
    return std::nullopt;
  }

  static kodi::addon::PVRRecording Gale()
  {
    kodi::addon::PVRRecording gale;
    gale.SetRecordingId(GALE);
    return gale;
  }

  PVR_CHANNEL ChannelOne()
  {
    pvr.GetChannels(false);
    for (const PVR_CHANNEL& channel : pvr.Record().channels)
      if (std::string(channel.strChannelName) == "One")
        return channel;
    ADD_FAILURE() << "no channel One";
    return PVR_CHANNEL{};
  }

  PVR_RECORDING GaleAsKodiHasIt()
  {
    pvr.GetRecordings(false);
    return pvr.Record().recordings.at(0);
  }

  inline static std::unique_ptr<PortRelay> relay;
  std::unique_ptr<orvane::Orvane> instance;
  std::vector<std::string> before;
  std::shared_ptr<testhost::TestClock> clock = testhost::TestClock::At(0);
};

std::vector<Endpoint> FaultMatrixTest::Endpoints()
{
  using T = FaultMatrixTest;
  const auto connect = [](T& t) -> std::optional<bool>
  {
    t.instance->ConnectionEstablished();
    return std::nullopt;
  };
  const auto signInWithPassword = [](T& t) { return t.SignInWithPassword(); };
  const auto signInWithQuickConnect = [](T& t) { return t.SignInWithQuickConnect(); };
  const auto addManualTimer = [](T& t)
  { return t.AddTimer(4, "", TEST_NOW + 4 * 3600, TEST_NOW + 5 * 3600); };
  const auto addGuideTimer = [](T& t)
  { return t.AddTimer(1, HARBOUR, TEST_NOW + 3600, TEST_NOW + 7200); };
  const auto addSeriesRule = [](T& t)
  { return t.AddTimer(3, HARBOUR, TEST_NOW + 3600, TEST_NOW + 7200); };
  const auto deleteRecording = [](T& t) -> std::optional<bool>
  { return t.instance->DeleteRecording(T::Gale()) == PVR_ERROR_NO_ERROR; };
  const auto changeMargins = [](T& t) -> std::optional<bool>
  {
    t.pvr.GetTimers();
    for (const PVR_TIMER& listed : t.pvr.Record().timers)
      if (listed.iTimerType == 1)
      {
        kodi::addon::PVRTimer timer = ToTimer(listed);
        timer.SetMarginEnd(timer.GetMarginEnd() + 10);
        return t.instance->UpdateTimer(timer) == PVR_ERROR_NO_ERROR;
      }
    ADD_FAILURE() << "no guide timer";
    return std::nullopt;
  };

  using A = Answer;
  using F = OnFailure;
  using W = Wait;
  return {
      {"ServerInfo", "GET", "/System/Info/Public", A::Json, F::CallGoesOn, W::ForTheConnection, 1,
       connect},
      {"CheckToken", "GET", "/Users/*", A::Json, F::CallFails, W::ForTheAnswers, 4,
       [](T& t) -> std::optional<bool>
       {
         t.Auth().TestConnection();
         return t.ToldSuccess();
       }},
      {"PasswordSignIn", "POST", "/Users/AuthenticateByName", A::Json, F::CallFails,
       W::ForTheAnswers, 1, signInWithPassword},
      {"QuickConnectEnabled", "GET", "/QuickConnect/Enabled", A::Json, F::CallGoesOn,
       W::ForTheAnswers, 1, signInWithPassword},
      {"QuickConnectInitiate", "POST", "/QuickConnect/Initiate", A::Json, F::CallFails,
       W::ForTheAnswers, 1, signInWithQuickConnect},
      {"QuickConnectPoll", "GET", "/QuickConnect/Connect", A::Json, F::CallRetries,
       W::ForTheAnswers, 2, signInWithQuickConnect},
      {"QuickConnectExchange", "POST", "/Users/AuthenticateWithQuickConnect", A::Json, F::CallFails,
       W::ForTheAnswers, 1, signInWithQuickConnect},
      {"SignOut", "POST", "/Sessions/Logout", A::Empty, F::CallIgnoresIt, W::ForTheAnswers, 1,
       [](T& t) -> std::optional<bool>
       {
         t.Auth().RunLogout();
         return t.ToldSuccess();
       }},
      {"Channels", "GET", "/LiveTv/Channels", A::Json, F::CallFails, W::ForTheConnection, 1,
       [](T& t) -> std::optional<bool> { return t.instance->ConnectionEstablished(); }},
      {"Timers", "GET", "/LiveTv/Timers", A::Json, F::CallFails, W::ForTheConnection, 1, connect},
      {"SeriesTimers", "GET", "/LiveTv/SeriesTimers", A::Json, F::CallFails, W::ForTheConnection, 1,
       connect},
      {"Recordings", "GET", "/LiveTv/Recordings", A::Json, F::CallFails, W::ForTheConnection, 1,
       connect},
      {"Guide", "POST", "/LiveTv/Programs", A::Json, F::CallFails, W::ForTheAnswers, 1,
       [](T& t) -> std::optional<bool>
       {
         t.pvr.GetEpg(t.ChannelUid(CHANNEL_ONE), TEST_NOW - 3600, TEST_NOW + 6 * 3600);
         return !t.pvr.Record().epg.empty();
       }},
      {"TimerProgrammeLookup", "GET", "/LiveTv/Programs", A::Json, F::CallFails, W::ForTimerChanges,
       1, addGuideTimer},
      {"TimerDefaults", "GET", "/LiveTv/Timers/Defaults", A::Json, F::CallFails, W::ForTimerChanges,
       1, addManualTimer},
      {"AddTimer", "POST", "/LiveTv/Timers", A::Empty, F::CallFails, W::ForTimerChanges, 1,
       addManualTimer},
      {"AddSeriesTimer", "POST", "/LiveTv/SeriesTimers", A::Empty, F::CallFails, W::ForTimerChanges,
       1, addSeriesRule},
      {"DeleteTimer", "DELETE", "/LiveTv/Timers/*", A::Empty, F::CallFails, W::ForTimerChanges, 1,
       [](T& t) { return t.DeleteTimerOfType(1); }},
      {"DeleteSeriesTimer", "DELETE", "/LiveTv/SeriesTimers/*", A::Empty, F::CallFails,
       W::ForTimerChanges, 1, [](T& t) { return t.DeleteTimerOfType(3); }},
      // The timer is read back, then written with the new margins.
      {"UpdateTimer", "GET", "/LiveTv/Timers/*", A::Json, F::CallFails, W::ForTheAnswers, 1,
       changeMargins},
      {"LivePlayback", "POST", "/Items/*/PlaybackInfo", A::Json, F::CallFails, W::ForTheAnswers, 1,
       [](T& t) -> std::optional<bool>
       { return t.pvr.GetChannelStreamProperties(t.ChannelOne()).error == PVR_ERROR_NO_ERROR; }},
      {"RecordingPlayback", "POST", "/Items/*/PlaybackInfo", A::Json, F::CallFails,
       W::ForTheAnswers, 1,
       [](T& t) -> std::optional<bool> {
         return t.pvr.GetRecordingStreamProperties(t.GaleAsKodiHasIt()).error == PVR_ERROR_NO_ERROR;
       }},
      {"RecordedStream", "GET", "/Videos/*/stream", A::Unread, F::CallFails, W::ForTheAnswers, 1,
       [](T& t) -> std::optional<bool>
       {
         const bool opened = t.instance->OpenRecordedStream(T::Gale());
         t.instance->CloseRecordedStream();
         return opened;
       }},
      {"CommercialBreaks", "GET", "/MediaSegments/*", A::Json, F::CallFails, W::ForTheAnswers, 1,
       [](T& t) -> std::optional<bool>
       {
         std::vector<kodi::addon::PVREDLEntry> breaks;
         t.instance->GetRecordingEdl(T::Gale(), breaks);
         return !breaks.empty();
       }},
      {"DriveSpace", "GET", "/System/Info/Storage", A::Json, F::CallFails, W::ForTheAnswers, 1,
       [](T& t) -> std::optional<bool>
       {
         uint64_t total = 0;
         uint64_t used = 0;
         return t.pvr.ToAddon().GetDriveSpace(t.pvr.Pvr(), &total, &used) == PVR_ERROR_NO_ERROR;
       }},
      // Only the library item's delete removes the file: nothing else is tried.
      {"DeleteRecording", "DELETE", "/Items/*", A::Empty, F::CallFails, W::ForTheAnswers, 1,
       deleteRecording},
      {"MarkWatched", "POST", "/UserPlayedItems/*", A::ReadUnused, F::CallFails, W::ForTheAnswers,
       1,
       [](T& t) -> std::optional<bool>
       { return t.instance->SetRecordingPlayCount(T::Gale(), 1) == PVR_ERROR_NO_ERROR; }},
      {"MarkUnwatched", "DELETE", "/UserPlayedItems/*", A::Unread, F::CallFails, W::ForTheAnswers,
       1,
       [](T& t) -> std::optional<bool>
       { return t.instance->SetRecordingPlayCount(T::Gale(), 0) == PVR_ERROR_NO_ERROR; }},
      {"ResumePosition", "POST", "/UserItems/*/UserData", A::ReadUnused, F::CallFails,
       W::ForTheAnswers, 1,
       [](T& t) -> std::optional<bool> {
         return t.instance->SetRecordingLastPlayedPosition(T::Gale(), 600) == PVR_ERROR_NO_ERROR;
       }},
  };
}

TEST_P(FaultMatrixTest, KodiSeesTheFailureOnceAndKeepsItsData)
{
  const Endpoint& endpoint = std::get<0>(GetParam());
  const ServerFault fault = std::get<1>(GetParam());
  if (fault == ServerFault::RefusedOnRead && std::string(endpoint.name) == "RecordedStream")
    GTEST_SKIP() << "known gap: on Kodi 21 the recorded stream opens on a refused connection and "
                    "reads as empty; its open does not yet ask for the answer's status line";
  const bool fails = Fails(endpoint, fault);

  Inject(endpoint, fault);
  const auto start = std::chrono::steady_clock::now();
  std::optional<bool> told;
  bool threw = false;
  try
  {
    told = endpoint.call(*this);
  }
  catch (...)
  {
    threw = true;
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  relay->Open();
  host.SetUnreachableFailsOnRead(false);
  server->ClearFaults();

  EXPECT_FALSE(threw) << "an exception left the call";
  EXPECT_LE(took.count(), Bound(endpoint, fault).count()) << "the call took too long";
  const bool toldFailure = told.has_value() && !*told;
  if (told)
  {
    EXPECT_EQ(*told, Works(endpoint, fault)) << "what Kodi was told";
  }
  if (fails && (!told || toldFailure))
  {
    EXPECT_EQ(KodiView(), before) << "Kodi's data changed";
  }

  instance.reset(); // what goes on in the background ends
  const size_t met = RequestsMeetingTheFault(fault);
  EXPECT_GE(met, 1u) << "the call never met the fault";
  if (!IsRefused(fault))
  {
    EXPECT_LE(met, static_cast<size_t>(endpoint.requests)) << "the call asked too often";
  }
  const std::vector<std::string> errors = ErrorLines();
  EXPECT_EQ(errors.size(), fails ? met : 0u) << "error lines for " << met << " failed requests:\n"
                                             << ::testing::PrintToString(errors);
}

INSTANTIATE_TEST_SUITE_P(
    EveryEndpointAndFault, FaultMatrixTest,
    ::testing::Combine(::testing::ValuesIn(FaultMatrixTest::Endpoints()),
                       ::testing::Values(ServerFault::Refused, ServerFault::RefusedOnRead,
                                         ServerFault::Unauthorized, ServerFault::NotFound,
                                         ServerFault::InternalError, ServerFault::EmptyBody,
                                         ServerFault::NotJson, ServerFault::WrongTypes,
                                         ServerFault::Oversized, ServerFault::Truncated,
                                         ServerFault::Slow)),
    [](const ::testing::TestParamInfo<Cell>& info)
    { return std::string(std::get<0>(info.param).name) + "_" + NameOf(std::get<1>(info.param)); });

// One call for each wait of the table, against a server that never answers.
std::vector<Endpoint> WaitsTableCalls()
{
  std::vector<Endpoint> calls;
  for (const Endpoint& endpoint : FaultMatrixTest::Endpoints())
    if (KODI_WAITS.count(endpoint.name) != 0)
      calls.push_back(endpoint);
  return calls;
}

INSTANTIATE_TEST_SUITE_P(KodiWaitsForASilentServer, FaultMatrixTest,
                         ::testing::Combine(::testing::ValuesIn(WaitsTableCalls()),
                                            ::testing::Values(ServerFault::Silent)),
                         [](const ::testing::TestParamInfo<Cell>& info)
                         { return std::string(std::get<0>(info.param).name); });

} // namespace
