// SPDX-License-Identifier: GPL-2.0-or-later
// The session file the player service reads: its contents, the pending copies, the replace
// procedure and reading the playing item back.
#include "support/PlaybackFixture.h"

#include <filesystem>

using namespace nivra::test;
namespace fs = std::filesystem;

namespace
{

class PlaybackSessionFileTest : public PlaybackTest
{
protected:
  void SetUp() override
  {
    PlaybackTest::SetUp();
    Playback();
    userPath = host.UserPath();
  }

  // Resolves the channel against a PlaybackInfo answer with this play session and live stream.
  std::string PlayWith(const std::string& playSessionId, const std::string& liveStreamId)
  {
    // The two arguments are the parts that vary between tests. The path lies on the test server
    // itself, and an empty live stream id stands for a source the server does not have to close.
    Json::Value answer;
    answer["MediaSources"][0]["Id"] = "ms1";
    answer["MediaSources"][0]["LiveStreamId"] = liveStreamId;
    answer["MediaSources"][0]["Path"] = server->BaseUrl() + "/LiveTv/LiveStreamFiles/f/stream.ts";
    answer["PlaySessionId"] = playSessionId;
    AnswerPlaybackInfo(answer);
    return playback->GetItemStreamUrl(PLAYBACK_CHANNEL_ID, {});
  }

  // Directory iteration has no fixed order, hence the sort before a comparison. It does not
  // descend, so "pending" shows as one name and its copies do not show at all.
  std::vector<std::string> UserFolder() const
  {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(userPath))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string userPath;
};

TEST_F(PlaybackSessionFileTest, PlaylistDirectPlayNamesTheChannelAndLeavesNoPendingCopy)
{
  playback->WritePlaylistSessionFile("X");
  // The file is compared as text, so key order and the absence of whitespace count too. The play
  // session id is the item id plus whole seconds, and WrittenAtMs is the same instant in
  // milliseconds: 1767225600123 / 1000 gives 1767225600.
  EXPECT_EQ(
      ReadWholeFile(userPath + "session.json"),
      R"({"BaseUrl":")" + server->BaseUrl() +
          R"(","InProgress":false,"ItemId":"X","LiveStreamId":"","MediaSourceId":"",)"
          R"("PlayMethod":"DirectPlay","PlaySessionId":"X-1767225600","WrittenAtMs":1767225600123})");
  EXPECT_TRUE(Pending().empty());
  EXPECT_EQ(playback->GetPlaySessionId(), "X-1767225600");
}

TEST_F(PlaybackSessionFileTest, PendingCopiesUnderSafeNamesLastUntilTheirStreamIsClosed)
{
  ASSERT_FALSE(PlayWith("abc", "lv1").empty());
  EXPECT_EQ(Pending(), (std::vector<std::string>{"abc.json"}));
  // The pending copy holds the same bytes as the session file of that playback.
  EXPECT_EQ(ReadWholeFile(userPath + "pending/abc.json"), ReadWholeFile(userPath + "session.json"));

  // The next playback closes lv1, and its copy goes; while the server refuses to close lv2,
  // lv2's copy stays.
  ASSERT_FALSE(PlayWith("s.1:2/../x y", "lv2").empty());
  // Each character other than a letter or digit in this id becomes one underscore: "/../" turns
  // into four, so "s.1:2/../x y" gives "s_1_2____x_y". No slash or dot of the id is left to act as
  // a path.
  EXPECT_EQ(Pending(), (std::vector<std::string>{"s_1_2____x_y.json"}));
  EXPECT_EQ(
      ParseJson(ReadWholeFile(userPath + "pending/s_1_2____x_y.json"))["LiveStreamId"].asString(),
      "lv2");
  // Set before the next playback, because it is that playback which tries to close lv2.
  Fault("POST", "/LiveStreams/Close", StatusFault(500), 1);
  // Without a live stream the server holds nothing to close: no pending copy.
  ASSERT_FALSE(PlayWith("nolive", "").empty());
  EXPECT_EQ(Pending(), (std::vector<std::string>{"s_1_2____x_y.json"}));
  // The session file follows the newest playback even when it gets no pending copy and the close
  // before it failed.
  EXPECT_EQ(ParseJson(ReadWholeFile(userPath + "session.json"))["PlaySessionId"].asString(),
            "nolive");
  EXPECT_EQ(UserFolder(), (std::vector<std::string>{"pending", "session.json"}));
}

TEST_F(PlaybackSessionFileTest, ReplaceProcedureLeavesNoTemporaryFile)
{
  // A session file from an earlier playback is replaced.
  std::ofstream(userPath + "session.json") << R"({"ItemId":"old"})";
  playback->WritePlaylistSessionFile("new");
  EXPECT_EQ(playback->GetPlayingItemId(), "new");
  EXPECT_FALSE(fs::exists(userPath + "session.json.tmp"));

  // Where nothing can be renamed into place, the temporary file is removed again.
  fs::remove(userPath + "session.json");
  // A file cannot be renamed over a directory, and the child inside keeps a plain remove from
  // clearing it away, so the final step of the write has to fail.
  fs::create_directories(userPath + "session.json/busy");
  playback->WritePlaylistSessionFile("blocked");
  EXPECT_FALSE(fs::exists(userPath + "session.json.tmp"));
  // The failed write must leave whatever occupies the target name in place.
  EXPECT_TRUE(fs::is_directory(userPath + "session.json"));

  // A temporary file that cannot be created stops the write.
  fs::remove_all(userPath + "session.json");
  // A directory under the temporary name cannot be opened as a file. That session.json is then
  // missing shows that the write does not fall back to writing the target directly.
  fs::create_directories(userPath + "session.json.tmp/busy");
  playback->WritePlaylistSessionFile("unwritten");
  EXPECT_FALSE(fs::exists(userPath + "session.json"));
}

TEST_F(PlaybackSessionFileTest, PendingCopySkippedWhenItsFolderCannotBeMade)
{
  // With a plain file under the folder's name, no copy can be stored in it. The stream still
  // resolves and session.json is still written, so the pending copy is not a condition for
  // playing.
  std::ofstream(userPath + "pending") << "not a folder";
  ASSERT_FALSE(PlayWith("abc", "lv1").empty());
  EXPECT_EQ(ParseJson(ReadWholeFile(userPath + "session.json"))["PlaySessionId"].asString(), "abc");
  EXPECT_EQ(ReadWholeFile(userPath + "pending"), "not a folder");
}

TEST_F(PlaybackSessionFileTest, PlayingItemIdReadBackWithinLimits)
{
  // The prefix is 23 bytes and the closing quote and brace are 2, so the 65536 case needs 65511
  // fill characters. ItemId comes first and both long texts are valid JSON, so the 70000 case is
  // refused for its size alone.
  const std::string padded = R"({"ItemId":"abc","Pad":")";
  struct Case
  {
    std::string name;
    // An empty optional and an empty string differ: the first leaves no file, the second a file of
    // zero bytes.
    std::optional<std::string> contents; // none: no file
    std::string itemId;
  };
  const Case cases[] = {
      {"no file", std::nullopt, ""},
      {"empty", "", ""},
      {"not JSON", "ItemId=abc", ""},
      {"not an object", R"(["abc"])", ""},
      {"no ItemId", R"({"PlaySessionId":"p"})", ""},
      {"an ItemId", R"({"ItemId":"abc"})", "abc"},
      {"65536 bytes", padded + std::string(65536 - padded.size() - 2, 'x') + "\"}", "abc"},
      {"70000 bytes", padded + std::string(70000 - padded.size() - 2, 'x') + "\"}", ""},
  };
  for (const Case& c : cases)
  {
    // Removes the previous case's file, without which "no file" would depend on its place in the
    // table.
    fs::remove(userPath + "session.json");
    if (c.contents)
      std::ofstream(userPath + "session.json", std::ios::binary) << *c.contents;
    EXPECT_EQ(playback->GetPlayingItemId(), c.itemId) << c.name;
  }
  // Checked after all cases, so the paths that give up early on bad or oversized content must
  // close the file as well.
  EXPECT_EQ(host.OpenHandles(), 0);
}

TEST_F(PlaybackSessionFileTest, ClosingEndsThePlaybackOnceAndTheFileNamesNoItem)
{
  ASSERT_FALSE(PlayWith("abc", "lv1").empty());
  // Drops the lines logged while starting, so the count below covers the two closes only.
  host.ClearLog();
  playback->CloseLiveStream();
  // The second call finds no playback left: it adds neither a log line nor another Stopped report.
  playback->CloseLiveStream();
  EXPECT_EQ(host.CountLogLines(ADDON_LOG_INFO, "Clearing session abc, stream lv1"), 1u);
  EXPECT_EQ(playback->GetPlaySessionId(), "");
  // Closing also changes the file on disk; otherwise its reader would still find the ended item
  // there.
  EXPECT_EQ(playback->GetPlayingItemId(), "");
  const auto stops = Received("POST", "/Sessions/Playing/Stopped");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(ParseJson(stops[0]["body"].asString())["LiveStreamId"].asString(), "lv1");
  EXPECT_TRUE(Pending().empty());
}

} // namespace
