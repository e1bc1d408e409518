// SPDX-License-Identifier: GPL-2.0-or-later
// Kodi's threads asking for everything at once while the instance reloads its channels, polls,
// changes timers and settings, and loses its server and gets it back; then the instance goes in
// the middle of its own work. Kodi must get whole, valid answers throughout, and nothing of the
// instance may outlive it.
#include "Orvane.h"
#include "TestClock.h"
#include "support/ProcessThreads.h"
#include "support/RecordingFixture.h"
#include "utilities/Transfer.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

using namespace nivra::test;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::IsEmpty;

namespace
{

const std::string FINISHED = "b7000000000000000000000000000001";
const std::string RUNNING = "b7000000000000000000000000000002";
const std::string CHANNEL_THREE = "c1000000000000000000000000000003";
constexpr time_t DAY = 86400;

using Names = std::set<std::string>;

// Which Kodi answers were whole and which were not, counted by kind and by what was wrong, from
// every thread.
class Answers
{
public:
  // Notes one answer: whole when wrong is empty.
  void Note(const std::string& kind, const std::string& wrong)
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (wrong.empty())
      ++whole[kind];
    else
      ++wrongOnes[kind + ": " + wrong];
  }

  int Whole(const std::string& kind) const
  {
    std::lock_guard<std::mutex> lock(mutex);
    const auto counted = whole.find(kind);
    return counted == whole.end() ? 0 : counted->second;
  }

  std::vector<std::string> Wrong() const
  {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> described;
    for (const auto& [what, times] : wrongOnes)
      described.push_back(what + " (" + std::to_string(times) + " times)");
    return described;
  }

private:
  mutable std::mutex mutex;
  std::map<std::string, int> whole;
  std::map<std::string, int> wrongOnes;
};

std::string Describe(const Names& names)
{
  std::string text = "{";
  for (const auto& name : names)
    text += (text.size() > 1 ? ", " : "") + name;
  return text + "}";
}

std::string ErrorText(PVR_ERROR error)
{
  return "error " + std::to_string(static_cast<int>(error));
}

// Every call the instance made to Kodi's side of it.
size_t CallsToKodi(const testhost::PvrRecord& record)
{
  return record.connectionStates.size() + record.channelTriggers + record.groupTriggers +
         record.timerTriggers + record.recordingTriggers + record.epgTriggers.size() +
         record.channels.size() + record.groups.size() + record.members.size() + record.epg.size() +
         record.recordings.size() + record.timers.size();
}

// Kodi's threads: each makes its calls over and over until they are stopped.
class KodiThreads
{
public:
  ~KodiThreads() { StopAndJoin(); }

  void Run(std::function<void()> calls)
  {
    threads.emplace_back(
        [this, calls = std::move(calls)]
        {
          while (!stopped)
            calls();
        });
  }

  bool Stopped() const { return stopped; }

  void StopAndJoin()
  {
    stopped = true;
    for (std::thread& thread : threads)
      thread.join();
    threads.clear();
  }

private:
  std::atomic<bool> stopped{false};
  std::vector<std::thread> threads;
};

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds timeout)
{
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition())
  {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class InstanceStressTest : public RecordingTest
{
protected:
  void SetUp() override
  {
    RecordingTest::SetUp();
    server->LoadScenario(ServerScenario(R"({"recordings": [
        {"id": ")" + FINISHED + R"(", "name": "The Gale", "minutes": 60},
        {"id": ")" + RUNNING + R"(", "programme": ")" +
                                        NEWS + R"(", "inProgress": true}]})"));
    // The monitor's shortest rounds: a probe every 5 s, 2.5 s after a failed one.
    host.SetInt("connectioncheckinterval", 5);
    host.SetInt("connectionchecktimeout", 2);
    one = ChannelUid(CHANNEL_ONE);
    two = ChannelUid(CHANNEL_TWO);
    three = ChannelUid(CHANNEL_THREE);
    uids = {{"One", one}, {"Two", two}, {"Three", three}};
  }

  int ConnectionStates(PVR_CONNECTION_STATE wanted) const
  {
    int count = 0;
    for (const auto& [connection, state, message] : pvr.Record().connectionStates)
      count += state == wanted;
    return count;
  }

  // A list answer is whole when it is one of the lists the server had, entry for entry; an
  // error is fine only before the first load.
  std::string CheckChannels(bool loaded)
  {
    const auto listing = pvr.ListChannels(false);
    if (listing.error != PVR_ERROR_NO_ERROR)
      return loaded || listing.error != PVR_ERROR_SERVER_ERROR ? ErrorText(listing.error) : "";
    Names names;
    for (const PVR_CHANNEL& channel : listing.transferred.channels)
    {
      const auto uid = uids.find(channel.strChannelName);
      if (uid == uids.end() || uid->second != static_cast<int>(channel.iUniqueId))
        return std::string("a channel that is not the server's: ") + channel.strChannelName;
      names.insert(channel.strChannelName);
    }
    if (names.size() != listing.transferred.channels.size() ||
        (names != Names{"One", "Two"} && names != Names{"One", "Three", "Two"}))
      return "torn list " + Describe(names);
    (names.count("Three") ? sawThree : sawTwo) = true;
    return "";
  }

  testhost::PvrInstance::Listing ListMembers()
  {
    PVR_CHANNEL_GROUP group{};
    std::snprintf(group.strGroupName, sizeof(group.strGroupName), "%s", "Jellyfin");
    return pvr.ListChannelGroupMembers(group);
  }

  std::string CheckGroups(bool loaded)
  {
    const auto groups = pvr.ListChannelGroups(false);
    const auto members = ListMembers();
    for (const PVR_ERROR error : {groups.error, members.error})
      if (error != PVR_ERROR_NO_ERROR)
        return loaded || error != PVR_ERROR_SERVER_ERROR ? ErrorText(error) : "";
    if (groups.transferred.groups.size() != 1 ||
        groups.transferred.groups[0].strGroupName != std::string("Jellyfin"))
      return "groups other than the server's one";
    std::set<int> memberUids;
    for (const PVR_CHANNEL_GROUP_MEMBER& member : members.transferred.members)
      memberUids.insert(static_cast<int>(member.iChannelUniqueId));
    if (memberUids.size() != members.transferred.members.size() ||
        (memberUids != std::set<int>{one, two} && memberUids != std::set<int>{one, two, three}))
      return "torn members, " + std::to_string(memberUids.size()) + " channels";
    return "";
  }

  // Without the server, a guide fails with a server error, so that Kodi keeps the one it has
  // (nothing to note); with it, whole.
  std::optional<std::string> CheckGuide(bool loaded, int channelUid, const Names& titles)
  {
    const auto listing = pvr.ListEpg(channelUid, TEST_NOW - DAY, TEST_NOW + DAY);
    if (listing.error == PVR_ERROR_SERVER_ERROR)
      return std::nullopt;
    if (listing.error != PVR_ERROR_NO_ERROR)
      return loaded || listing.error != PVR_ERROR_INVALID_PARAMETERS ? ErrorText(listing.error)
                                                                     : "";
    Names seen;
    for (const testhost::EpgEntry& entry : listing.transferred.epg)
    {
      if (entry.tag.iUniqueChannelId != static_cast<unsigned int>(channelUid))
        return "an entry of another channel";
      seen.insert(entry.title);
    }
    if (seen.size() != listing.transferred.epg.size() || (!seen.empty() && seen != titles))
      return "torn guide " + Describe(seen);
    return "";
  }

  std::string CheckRecordings(bool loaded)
  {
    const auto listing = pvr.ListRecordings(false);
    if (listing.error != PVR_ERROR_NO_ERROR)
      return ErrorText(listing.error);
    Names ids;
    for (const PVR_RECORDING& recording : listing.transferred.recordings)
      ids.insert(recording.strRecordingId);
    if (ids.size() != listing.transferred.recordings.size() ||
        (ids != Names{FINISHED, RUNNING} && (loaded || !ids.empty())))
      return "torn recordings " + Describe(ids);
    return "";
  }

  // The timers change as they are added and deleted: each of the programmes' timers is listed at
  // most once, the running recording's always.
  std::string CheckTimers(bool loaded)
  {
    const auto listing = pvr.ListTimers();
    if (listing.error != PVR_ERROR_NO_ERROR)
      return ErrorText(listing.error);
    const std::map<std::string, int> channelOf = {
        {"Evening News", one}, {"The Long Crossing", one}, {"Harbour Lights", two}};
    Names titles;
    for (const PVR_TIMER& timer : listing.transferred.timers)
    {
      const auto known = channelOf.find(timer.strTitle);
      if (known == channelOf.end() || known->second != timer.iClientChannelUid)
        return std::string("a timer that is not the server's: ") + timer.strTitle;
      titles.insert(timer.strTitle);
    }
    if (titles.size() != listing.transferred.timers.size() ||
        (loaded && !titles.count("Evening News")))
      return "torn timers " + Describe(titles);
    return "";
  }

  // A stream answer is whole when it names a URL on the server first and the play session last.
  std::string CheckStream(const testhost::PvrInstance::StreamProperties& answer,
                          const std::vector<PVR_ERROR>& failures)
  {
    if (answer.error != PVR_ERROR_NO_ERROR)
      return std::find(failures.begin(), failures.end(), answer.error) == failures.end()
                 ? ErrorText(answer.error)
                 : "";
    if (answer.overflow || answer.properties.size() < 2 ||
        answer.properties.front().first != "streamurl" ||
        answer.properties.front().second.rfind(server->BaseUrl() + "/", 0) != 0 ||
        answer.properties.back().first != "pvr.nivra.playsessionid" ||
        answer.properties.back().second.empty())
      return "incomplete properties";
    return "";
  }

  void StartKodiThreads()
  {
    kodi.Run([this] { answers.Note("channels", CheckChannels(loaded)); });
    kodi.Run([this] { answers.Note("groups", CheckGroups(loaded)); });
    kodi.Run(
        [this]
        {
          const bool before = loaded;
          for (const auto& guide : {CheckGuide(before, one, {"Evening News", "The Long Crossing"}),
                                    CheckGuide(before, two, {"Harbour Lights"})})
            if (guide)
              answers.Note("guide", *guide);
        });
    kodi.Run(
        [this]
        {
          const bool before = loaded;
          answers.Note("recordings", CheckRecordings(before));
          answers.Note("timers", CheckTimers(before));
        });
    kodi.Run([this] { PlayEverything(!loaded); });
    kodi.Run([this] { ToggleTheFilmTimer(!loaded); });
    // Kodi's settings thread
    kodi.Run(
        [this]
        {
          const int bitrate = 10 + (++settingChanges % 5);
          host.SetInt("maxStreamingBitrate", bitrate);
          instance->OnSettingChanged("maxStreamingBitrate",
                                     kodi::addon::CSettingValue(std::to_string(bitrate)));
          std::this_thread::sleep_for(50ms);
        });
  }

  // A live channel (closed again), a guide entry being recorded and a finished recording.
  void PlayEverything(bool before)
  {
    // A server error without the server; before the first load, the guide entry's channel and
    // the recordings are not known yet.
    const std::vector<PVR_ERROR> live{PVR_ERROR_SERVER_ERROR};
    const std::vector<PVR_ERROR> recorded =
        before ? std::vector<PVR_ERROR>{PVR_ERROR_SERVER_ERROR, PVR_ERROR_FAILED,
                                        PVR_ERROR_NOT_IMPLEMENTED}
               : std::vector<PVR_ERROR>{PVR_ERROR_SERVER_ERROR};
    PVR_CHANNEL channel{};
    channel.iUniqueId = static_cast<unsigned int>(one);
    std::snprintf(channel.strChannelName, sizeof(channel.strChannelName), "%s", "One");
    answers.Note("live", CheckStream(pvr.GetChannelStreamProperties(channel), live));
    pvr.ToAddon().CloseLiveStream(pvr.Pvr());

    EPG_TAG news{};
    news.iUniqueBroadcastId = Uid(NEWS);
    news.iUniqueChannelId = static_cast<unsigned int>(one);
    news.strTitle = "Evening News";
    news.startTime = TEST_NOW - 1800;
    news.endTime = TEST_NOW + 1800;
    answers.Note("guide entry", CheckStream(pvr.GetEPGTagStreamProperties(news), recorded));

    PVR_RECORDING gale{};
    std::snprintf(gale.strRecordingId, sizeof(gale.strRecordingId), "%s", FINISHED.c_str());
    answers.Note("recording", CheckStream(pvr.GetRecordingStreamProperties(gale), recorded));
  }

  // Adds the film's timer when Kodi does not list it, else deletes it, and waits a little for
  // the list to follow.
  void ToggleTheFilmTimer(bool before)
  {
    const auto film = [this]() -> std::optional<PVR_TIMER>
    {
      for (const PVR_TIMER& timer : pvr.ListTimers().transferred.timers)
        if (timer.strTitle == std::string("The Long Crossing"))
          return timer;
      return std::nullopt;
    };
    const std::optional<PVR_TIMER> listed = film();
    PVR_ERROR result;
    if (listed)
    {
      result = pvr.ToAddon().DeleteTimer(pvr.Pvr(), &*listed, false);
    }
    else
    {
      const kodi::addon::PVRTimer timer =
          TimerForGuideEntry(FILM, one, TEST_NOW + 3 * 3600, TEST_NOW + 5 * 3600);
      result = pvr.ToAddon().AddTimer(pvr.Pvr(), timer);
    }
    // Without the server the change fails; so does a second add of the film before Kodi's list
    // shows the first. Before the first connection there are no timers to change.
    const bool valid = result == PVR_ERROR_NO_ERROR || result == PVR_ERROR_SERVER_ERROR ||
                       (before && result == PVR_ERROR_NOT_IMPLEMENTED);
    answers.Note("timer change", valid ? "" : ErrorText(result));
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!kodi.Stopped() && film().has_value() == listed.has_value() &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
  }

  int one = 0;
  int two = 0;
  int three = 0;
  std::map<std::string, int> uids;   // of the server's channels, by name
  std::atomic<bool> sawTwo{false};   // Kodi listed the two channels of the start
  std::atomic<bool> sawThree{false}; // ... and the three after the server came back
  std::atomic<bool> loaded{false};   // the first channel load is done
  std::atomic<int> settingChanges{0};
  Answers answers;
  std::unique_ptr<orvane::Orvane> instance;
  KodiThreads kodi; // declared last: stopped before the instance goes
};

TEST_F(InstanceStressTest, KodiGetsWholeAnswersThroughReloadsAnOutageAndTheInstancesEnd)
{
  const int threadsBefore = ThreadCount();
  orvane::recordings::TimerTiming timing;
  timing.answerWait = 1000ms;
  // The monitor waits as on a device: the test relies on its real probe intervals.
  const auto clock = testhost::TestClock::At(TEST_NOW);
  clock->WaitPausesInFull();
  instance =
      std::make_unique<orvane::Orvane>(kodi::addon::IInstanceInfo(pvr.Struct()), timing, clock);
  ASSERT_TRUE(instance->Start());
  StartKodiThreads();

  // The monitor's thread makes the first connection while Kodi is already asking.
  ASSERT_TRUE(WaitFor([&] { return ConnectionStates(PVR_CONNECTION_STATE_CONNECTED) == 1; }, 20s));
  loaded = true;

  // The server resets every connection until the monitor notices, and comes back with a third
  // channel.
  Json::Value reset;
  reset["method"] = "*";
  reset["path"] = "*";
  reset["kind"] = "reset";
  const int outage = server->AddFault(reset);
  ASSERT_TRUE(
      WaitFor([&] { return ConnectionStates(PVR_CONNECTION_STATE_SERVER_UNREACHABLE) == 1; }, 20s));
  server->Control("POST", "/channels",
                  ParseJson(R"({"id": ")" + CHANNEL_THREE + R"(", "name": "Three",
                                    "number": "3"})"));
  server->Control("DELETE", "/faults/" + std::to_string(outage));
  ASSERT_TRUE(WaitFor([&] { return ConnectionStates(PVR_CONNECTION_STATE_CONNECTED) == 2; }, 20s));
  ASSERT_TRUE(WaitFor([&] { return sawThree.load(); }, 15s));

  // The instance goes while a timer change it answered is still at the server, a reload is
  // asked for and the monitor and update threads run.
  Json::Value slow;
  slow["kind"] = "delay";
  slow["delayMs"] = 1500;
  Fault("POST", "/LiveTv/Timers", slow);
  EXPECT_EQ(pvr.ToAddon().AddTimer(
                pvr.Pvr(), TimerForGuideEntry(HARBOUR, two, TEST_NOW + 3600, TEST_NOW + 7200)),
            PVR_ERROR_NO_ERROR);
  instance->OnSettingChanged("maxResolution", kodi::addon::CSettingValue("3"));
  kodi.StopAndJoin();
  instance.reset();

  // Requests the instance gave up on end with their connections.
  EXPECT_TRUE(orvane::utilities::Transfer::WaitForAbandoned(10s));
  EXPECT_EQ(ThreadCount(), threadsBefore);
  const testhost::PvrRecord atTheEnd = pvr.Record();
  const size_t logLines = host.Log().size();
  const size_t requests = host.CurlRequests().size();
  EXPECT_EQ(host.OpenHandles(), 0);
  // The late timer change was finished, and Kodi told, before the instance was gone.
  bool harbourOnServer = false;
  for (const Json::Value& timer : OnServer("timers"))
    harbourOnServer = harbourOnServer || timer["programId"].asString() == HARBOUR;
  EXPECT_TRUE(harbourOnServer);
  EXPECT_THAT(atTheEnd.epgTriggers, Contains(static_cast<unsigned int>(two)));
  // Nothing of the instance is left to call Kodi.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(CallsToKodi(pvr.Record()), CallsToKodi(atTheEnd));
  EXPECT_EQ(host.Log().size(), logLines);
  EXPECT_EQ(host.CurlRequests().size(), requests);

  EXPECT_THAT(answers.Wrong(), IsEmpty());
  EXPECT_TRUE(sawTwo);
  for (const char* kind : {"channels", "groups", "guide", "recordings", "timers", "live",
                           "guide entry", "recording", "timer change"})
    EXPECT_GT(answers.Whole(kind), 0) << kind;
}

} // namespace
