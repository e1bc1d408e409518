// SPDX-License-Identifier: GPL-2.0-or-later
// Deleting a recording, marking it watched or unwatched and storing its resume position.
#include "support/RecordingFixture.h"

#include <functional>

using namespace nivra::test;

namespace
{

const std::string GALE = "b5000000000000000000000000000001";

class RecordingEditsTest : public RecordingTest
{
protected:
  void SetUp() override
  {
    RecordingTest::SetUp();
    StartWithGale();
    gale.SetRecordingId(GALE);
  }

  // The server holds one finished recording, which the manager lists.
  void StartWithGale()
  {
    Start(R"({"recordings": [{"id": ")" + GALE + R"(", "name": "The Gale", "minutes": 60,
                              "dateCreated": "2030-03-01T19:00:00Z"}]})");
    manager->PollChanges();
    server->ClearRequests();
    host.ClearNotifications();
  }

  // The recording's user data as the server keeps it for the signed-in user.
  static Json::Value UserData()
  {
    const fakejellyfin::HttpAnswer answer =
        server->Api("GET", "/UserItems/" + GALE + "/UserData?userId=" + ADMIN_ID, ADMIN_TOKEN);
    return ParseJson(answer.body);
  }

  kodi::addon::PVRRecording gale;
};

TEST_F(RecordingEditsTest, DeletingRemovesTheItemAndItsFile)
{
  ASSERT_EQ(manager->DeleteRecording(gale), PVR_ERROR_NO_ERROR);
  const auto deletes = Received("DELETE");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0]["path"].asString(), "/Items/" + GALE);
  EXPECT_EQ(OnServer("recordings").size(), 0u);
  // Kodi reads the list again at once: it no longer holds it, and nothing else was asked for.
  EXPECT_EQ(manager->GetRecordingsAmount(), 0);
  EXPECT_TRUE(Received("GET", "/LiveTv/Recordings").empty());
}

// The Live TV path would remove the item but keep its file, which the next library scan finds
// again: a refused delete is the user's to hear about, and Kodi's to show as failed.
TEST_F(RecordingEditsTest, ARefusedDeleteTellsTheUserAndTriesNothingElse)
{
  struct Case
  {
    const char* name;
    std::function<void()> refuse;
  };
  const Case cases[] = {
      {"a user without deletion rights",
       []
       {
         server->Control("PATCH", "/users/" + ADMIN_ID,
                         ParseJson(R"({"administrator": false, "contentDeletion": false})"));
       }},
      {"403", [this] { Fault("DELETE", "/Items/*", StatusFault(403), 1); }},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    StartWithGale();
    c.refuse();
    EXPECT_EQ(manager->DeleteRecording(gale), PVR_ERROR_REJECTED);
    const auto deletes = Received("DELETE");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0]["path"].asString(), "/Items/" + GALE);
    const std::string refused = kodi::addon::GetLocalizedString(30845);
    EXPECT_FALSE(refused.empty());
    EXPECT_EQ(Shown(), std::vector<std::string>{"error: " + refused});
    EXPECT_EQ(OnServer("recordings").size(), 1u);
    EXPECT_EQ(manager->GetRecordingsAmount(), 1);
  }

  // Any other failure is Kodi's to report; the add-on adds no notification of its own.
  StartWithGale();
  Fault("DELETE", "/Items/*", StatusFault(500), 1);
  EXPECT_EQ(manager->DeleteRecording(gale), PVR_ERROR_SERVER_ERROR);
  EXPECT_EQ(Received("DELETE").size(), 1u);
  EXPECT_TRUE(Shown().empty());
}

TEST_F(RecordingEditsTest, ARecordingWithoutAnIdNeverReachesTheServer)
{
  EXPECT_EQ(manager->DeleteRecording(kodi::addon::PVRRecording()), PVR_ERROR_INVALID_PARAMETERS);
  EXPECT_TRUE(Received().empty());
  EXPECT_EQ(manager->GetRecordingsAmount(), 1);
}

TEST_F(RecordingEditsTest, WatchedAndUnwatched)
{
  ASSERT_EQ(manager->SetRecordingPlayCount(gale, 2), PVR_ERROR_NO_ERROR);
  auto requests = Received("POST", "/UserPlayedItems/" + GALE);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["body"].asString(), "{}");
  EXPECT_EQ(requests[0]["query"]["userId"][0].asString(), ADMIN_ID);
  EXPECT_TRUE(UserData()["Played"].asBool());

  ASSERT_EQ(manager->SetRecordingPlayCount(gale, 0), PVR_ERROR_NO_ERROR);
  EXPECT_EQ(Received("DELETE", "/UserPlayedItems/" + GALE).size(), 1u);
  EXPECT_FALSE(UserData()["Played"].asBool());

  Fault("*", "/UserPlayedItems/*", StatusFault(500));
  EXPECT_EQ(manager->SetRecordingPlayCount(gale, 1), PVR_ERROR_SERVER_ERROR);
  EXPECT_EQ(manager->SetRecordingPlayCount(gale, -1), PVR_ERROR_SERVER_ERROR);
}

TEST_F(RecordingEditsTest, ResumePosition)
{
  for (const auto& [seconds, ticks] : {std::pair<int, int64_t>{90, 900000000}, {-5, 0}})
  {
    server->ClearRequests();
    ASSERT_EQ(manager->SetRecordingLastPlayedPosition(gale, seconds), PVR_ERROR_NO_ERROR);
    const auto requests = Received("POST", "/UserItems/" + GALE + "/UserData");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["body"].asString(),
              R"({"PlaybackPositionTicks":)" + std::to_string(ticks) + "}");
    EXPECT_EQ(requests[0]["query"]["userId"][0].asString(), ADMIN_ID);
    EXPECT_EQ(UserData()["PlaybackPositionTicks"].asInt64(), ticks);
  }
  Fault("POST", "/UserItems/*", StatusFault(404), 1);
  EXPECT_EQ(manager->SetRecordingLastPlayedPosition(gale, 10), PVR_ERROR_SERVER_ERROR);

  // Kodi reads the resume point from the recordings list instead.
  int position = 7;
  EXPECT_EQ(manager->GetRecordingLastPlayedPosition(gale, position), PVR_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(position, -1);
}

TEST_F(RecordingEditsTest, WithoutAClientNothingIsSent)
{
  orvane::recordings::RecordingManager unconnected(nullptr, loader, playback, settings);
  EXPECT_EQ(unconnected.DeleteRecording(gale), PVR_ERROR_SERVER_ERROR);
  EXPECT_EQ(unconnected.SetRecordingPlayCount(gale, 1), PVR_ERROR_SERVER_ERROR);
  EXPECT_EQ(unconnected.SetRecordingLastPlayedPosition(gale, 1), PVR_ERROR_SERVER_ERROR);
  EXPECT_EQ(unconnected.PollChanges(), 3); // nothing to load; the first poll still reports
  EXPECT_FALSE(unconnected.OpenRecordedStream(gale));
  EXPECT_TRUE(Received().empty());
}

} // namespace
