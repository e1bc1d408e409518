// SPDX-License-Identifier: GPL-2.0-or-later
// Playing a recording: its stream properties, its commercial breaks and the add-on's own reader.
#include "data/Channel.h"
#include "support/RecordingFixture.h"

using namespace nivra::test;

namespace
{

// Asks a recording manager for the things Kodi needs to play a recording, found by its id: stream
// properties, commercial breaks and the add-on's own open, read, seek and close.
// StartWithRecordings puts one finished and one running recording on the test server, lets the
// manager poll them and then empties the request log. Properties and Breaks check the returned
// error code and turn Kodi's types into plain pairs and tuples that compare with one line.
// Settings go into the host before the start, and faults are set on the server just before the
// call they are meant for.
const std::string FINISHED = "b4000000000000000000000000000001";
const std::string RUNNING = "b4000000000000000000000000000002";

class RecordedPlaybackTest : public RecordingTest
{
protected:
  // The extra text lands between the closing bracket of the recordings and the last brace, so it
  // has to start with a comma, as in ', "mediaSegments": [...]'. Left empty, the JSON is complete
  // without it.
  void StartWithRecordings(const std::string& extra = "")
  {
    Start(R"({"recordings": [
      {"id": ")" +
          FINISHED + R"(", "name": "The Gale", "minutes": 60,
       "dateCreated": "2030-03-01T19:00:00Z"},
      {"id": ")" +
          RUNNING + R"(", "programme": ")" + NEWS + R"(", "inProgress": true}])" + extra + "}");
    // The poll makes the manager read the two recordings. Its requests are then cleared, because
    // tests count requests and one expects none at all.
    manager->PollChanges();
    server->ClearRequests();
  }

  // Only the id is filled in, so whether a recording is still running has to come from what the
  // manager knows and not from the caller.
  static kodi::addon::PVRRecording Named(const std::string& id)
  {
    kodi::addon::PVRRecording recording;
    recording.SetRecordingId(id);
    return recording;
  }

  // Keeps the order of the properties, as the tests address them by position. The error code is
  // checked with EXPECT because GoogleTest's ASSERT macros do not compile in a function that
  // returns a value.
  std::vector<std::pair<std::string, std::string>> Properties(const std::string& id,
                                                              PVR_ERROR expected)
  {
    std::vector<kodi::addon::PVRStreamProperty> properties;
    EXPECT_EQ(manager->GetRecordingStreamProperties(Named(id), properties), expected);
    std::vector<std::pair<std::string, std::string>> plain;
    for (const auto& property : properties)
      plain.emplace_back(property.GetName(), property.GetValue());
    return plain;
  }

  std::vector<std::tuple<int64_t, int64_t, PVR_EDL_TYPE>> Breaks(const std::string& id,
                                                                 PVR_ERROR expected)
  {
    std::vector<kodi::addon::PVREDLEntry> entries;
    EXPECT_EQ(manager->GetRecordingEdl(Named(id), entries), expected);
    std::vector<std::tuple<int64_t, int64_t, PVR_EDL_TYPE>> plain;
    for (const auto& entry : entries)
      plain.emplace_back(entry.GetStart(), entry.GetEnd(), entry.GetType());
    return plain;
  }

  // The device profile of the last PlaybackInfo request.
  static Json::Value LastDeviceProfile()
  {
    // Received returns the requests in order, and this local list is shortened from its end until
    // a PlaybackInfo request is last.
    std::vector<Json::Value> requests = Received("POST");
    // The playback's reports to the server follow its PlaybackInfo request.
    while (!requests.empty() &&
           requests.back()["path"].asString().find("/PlaybackInfo") == std::string::npos)
      requests.pop_back();
    // Without such a request the result is a null value, whose fields read as 0, so a comparison
    // with an expected bitrate fails instead of crashing.
    if (requests.empty())
      return Json::Value();
    return ParseJson(requests.back()["body"].asString())["DeviceProfile"];
  }
};

TEST_F(RecordedPlaybackTest, StreamPropertiesOfFinishedAndRunningRecordings)
{
  struct Case
  {
    const char* name;
    const std::string& id;
    // 0 selects the adaptive input stream and 1 leaves the choice to Kodi. It only matters while a
    // recording is running: the finished one gets the plain list even with 0.
    int inProgressInputStream;
    std::vector<std::string> names;
    const char* realtime;
  };
  const std::vector<std::string> plain = {"streamurl", "isrealtimestream"};
  // The names are compared as a list, so their order counts as well as their presence. The first
  // two match the plain list, which lets the checks on URL and realtime flag serve every case.
  const std::vector<std::string> adaptive = {"streamurl",
                                             "isrealtimestream",
                                             "inputstream",
                                             "mimetype",
                                             "inputstream.adaptive.manifest_type",
                                             "inputstream.adaptive.play_timeshift_buffer",
                                             "inputstream.adaptive.manifest_headers",
                                             "inputstream.adaptive.stream_headers"};
  const Case cases[] = {
      {"finished", FINISHED, 0, plain, "false"},
      {"running, adaptive", RUNNING, 0, adaptive, "true"},
      {"running, Kodi's choice (the default)", RUNNING, 1, plain, "true"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    host.SetInt("inProgressInputStream", c.inProgressInputStream);
    StartWithRecordings();
    const auto properties = Properties(c.id, PVR_ERROR_NO_ERROR);
    std::vector<std::string> names;
    for (const auto& property : properties)
      names.push_back(property.first);
    EXPECT_EQ(names, c.names);
    ASSERT_GE(properties.size(), 2u);
    // A search backwards from position 0 can only match at the start, so a result of 0 means the
    // URL begins with the server's address.
    EXPECT_EQ(properties[0].second.rfind(server->BaseUrl() + "/", 0), 0u);
    EXPECT_EQ(properties[1].second, c.realtime);
    // Two properties or eight: the number tells whether the adaptive values are there to be
    // checked, and keeps the plain cases from reading past the end.
    if (properties.size() == adaptive.size())
    {
      EXPECT_EQ(properties[2].second, "inputstream.adaptive");
      EXPECT_EQ(properties[3].second, "application/vnd.apple.mpegurl");
      EXPECT_EQ(properties[4].second, "hls");
      EXPECT_EQ(properties[5].second, "true");
    }
    // One resolution for each request for properties. The count holds for every case, because
    // StartWithRecordings cleared the log.
    EXPECT_EQ(Received("POST", "/Items/" + c.id + "/PlaybackInfo").size(), 1u);
  }
}

TEST_F(RecordedPlaybackTest, ARunningRecordingStreamsWithItsChannelsLimits)
{
  StartWithRecordings();
  const int one = ChannelUid(CHANNEL_ONE);
  // Notes each channel the manager asks about, in order, so the test can tell both which one was
  // looked up and how often.
  std::vector<int> looked;
  // The lookup fills in the channel it is given and returns whether the uid was known. It refers
  // to locals of this test, so it must not be called after the test body ends.
  manager->SetChannelLookup(
      [&](int uid, orvane::data::Channel& channel)
      {
        looked.push_back(uid);
        // The property counts thousands of bits per second: 2500 becomes the 2500000 expected in
        // the device profile.
        channel.AddProperty("nivra-bitrate-limit", "2500");
        channel.AddProperty("nivra-force-transcode", "true");
        channel.AddProperty("nivra-force-direct-play", "true");
        return uid == one;
      });

  const auto properties = Properties(RUNNING, PVR_ERROR_NO_ERROR);
  // A single lookup, for the channel of the programme being recorded.
  EXPECT_EQ(looked, std::vector<int>{one});
  // The channel's limit and full transcode reach the resolution; its forced direct play does not
  // (it would lift the limit).
  EXPECT_EQ(LastDeviceProfile()["MaxStreamingBitrate"].asInt(), 2500000);
  ASSERT_FALSE(properties.empty());
  // The forced transcode shows in the URL, where copying the video stream is ruled out.
  EXPECT_NE(properties[0].second.find("allowVideoStreamCopy=false"), std::string::npos);

  // A finished recording has no channel: the settings decide.
  Properties(FINISHED, PVR_ERROR_NO_ERROR);
  // Still the one lookup from before, so the finished recording did not cause another.
  EXPECT_EQ(looked.size(), 1u);
  EXPECT_NE(LastDeviceProfile()["MaxStreamingBitrate"].asInt(), 2500000);
}

TEST_F(RecordedPlaybackTest, NoStreamUrlIsAServerError)
{
  StartWithRecordings();
  // The fault covers any item, and with no count it is not used up by a first attempt.
  Fault("POST", "/Items/*/PlaybackInfo", StatusFault(500));
  // Kodi gets an error and an empty list, not a list with an empty URL in it.
  EXPECT_TRUE(Properties(FINISHED, PVR_ERROR_SERVER_ERROR).empty());
  EXPECT_TRUE(host.LogContains("pvr.nivra - GetRecordingStreamProperties - Failed to get "
                               "recording stream URL for " +
                               FINISHED));
}

TEST_F(RecordedPlaybackTest, CommercialBreaksBecomeEditDecisions)
{
  // Both settings are needed before breaks are fetched; the next test takes them away one at a
  // time.
  host.SetBool("mediaSegmentsEnabled", true);
  host.SetInt("skipCommercialMode", 1);
  StartWithRecordings(R"(, "mediaSegments": [
      {"item": ")" + FINISHED +
                      R"(", "type": "Commercial", "startTicks": 600000000,
       "endTicks": 1200000000},
      {"item": ")" + FINISHED +
                      R"(", "type": "Commercial", "startTicks": 1800000000,
       "endTicks": 1800000000},
      {"item": ")" + FINISHED +
                      R"(", "type": "Intro", "startTicks": 0, "endTicks": 300000000},
      {"item": ")" + FINISHED +
                      R"(", "type": "Commercial", "startTicks": 24000000005,
       "endTicks": 27000000009}])");

  using Entry = std::tuple<int64_t, int64_t, PVR_EDL_TYPE>;
  // Ticks are 100 nanoseconds and Kodi's entries are in milliseconds, so values are divided by
  // 10000: 600000000 becomes 60000. The remainder is dropped, which turns 24000000005 into 2400000
  // and 27000000009 into 2700000. The segment that ends where it starts gives no entry, and
  // neither does the intro.
  EXPECT_EQ(Breaks(FINISHED, PVR_ERROR_NO_ERROR),
            (std::vector<Entry>{{60000, 120000, PVR_EDL_TYPE_COMBREAK},
                                {2400000, 2700000, PVR_EDL_TYPE_COMBREAK}}));
  const auto requests = Received("GET", "/MediaSegments/" + FINISHED);
  ASSERT_EQ(requests.size(), 1u);
  // The type is already part of the request, so the server is asked for commercials only.
  EXPECT_EQ(requests[0]["query"]["includeSegmentTypes"][0].asString(), "Commercial");

  // One malformed segment is skipped; the others still arrive.
  Fault("GET", "/MediaSegments/*", BodyFault(ParseJson(R"({"Items": [
      {"Type": "Commercial", "StartTicks": {"oops": 1}, "EndTicks": 1200000000},
      "not a segment",
      {"Type": "Commercial", "StartTicks": 600000000, "EndTicks": 1200000000}]})")),
        1);
  // The scripted answer holds a start that is an object, an entry that is plain text and one
  // usable segment. Each is handled on its own, so the two bad ones do not cost the good one.
  EXPECT_EQ(Breaks(FINISHED, PVR_ERROR_NO_ERROR),
            (std::vector<Entry>{{60000, 120000, PVR_EDL_TYPE_COMBREAK}}));
  EXPECT_TRUE(host.LogContains("pvr.nivra - GetRecordingEdlInternal - skipping a malformed "
                               "segment of recording " +
                               FINISHED + ": "));

  // Unexpected answers give no breaks and no error.
  for (const Json::Value& fault : {StatusFault(404), BodyFault(ParseJson(R"({"Items": 3})"))})
  {
    // Each fault serves one request: first a refusal, then an Items value that is a number where a
    // list is expected. Kodi sees both as a recording without breaks.
    Fault("GET", "/MediaSegments/*", fault, 1);
    EXPECT_TRUE(Breaks(FINISHED, PVR_ERROR_NO_ERROR).empty());
  }
}

TEST_F(RecordedPlaybackTest, NoBreaksAreAskedForUnlessKodiSkipsThem)
{
  struct Case
  {
    const char* name;
    bool segments;
    int mode;
    const std::string& id;
  };
  // Each case breaks one condition and keeps the others: the mode, the segments setting or the
  // recording being finished.
  const Case cases[] = {
      {"the default mode", true, 2, FINISHED},
      {"segments off", false, 1, FINISHED},
      {"a recording still being written", true, 1, RUNNING},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    host.SetBool("mediaSegmentsEnabled", c.segments);
    host.SetInt("skipCommercialMode", c.mode);
    // The server does hold a segment for the recording, so an empty result comes from the
    // manager's decision and not from missing data.
    StartWithRecordings(R"(, "mediaSegments": [{"item": ")" + c.id +
                        R"(", "startTicks": 600000000, "endTicks": 1200000000}])");
    EXPECT_TRUE(Breaks(c.id, PVR_ERROR_NO_ERROR).empty());
    // Nothing was sent at all: the conditions are checked before the request and not applied to
    // its answer.
    EXPECT_TRUE(Received().empty());
  }
}

TEST_F(RecordedPlaybackTest, TheAddonsOwnReaderServesTheRecordingsFile)
{
  StartWithRecordings();
  // 188 bytes is the length of one MPEG-TS packet, so a read that starts on a packet boundary has
  // the sync byte first.
  unsigned char buffer[188];
  // With no stream open, read, seek and length all answer -1.
  EXPECT_EQ(manager->ReadRecordedStream(buffer, sizeof(buffer)), -1);
  EXPECT_EQ(manager->SeekRecordedStream(0, SEEK_SET), -1);
  EXPECT_EQ(manager->LengthRecordedStream(), -1);

  ASSERT_TRUE(manager->OpenRecordedStream(Named(FINISHED)));
  // Asks for the file as it is stored, without conversion, and passes the login in a header, not
  // in the URL.
  const auto requests = Received("GET", "/Videos/" + FINISHED + "/stream");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["query"]["static"][0].asString(), "true");
  EXPECT_EQ(requests[0]["headers"]["Authorization"].asString(), client->BuildAuthHeader());

  const int64_t length = manager->LengthRecordedStream();
  EXPECT_GT(length, 0);
  ASSERT_EQ(manager->ReadRecordedStream(buffer, sizeof(buffer)), 188);
  EXPECT_EQ(buffer[0], 0x47); // an MPEG-TS packet
  // 188 * 4 is byte 752, the start of the fifth packet. The sync byte in the next read shows that
  // the position really moved there and that no older data is returned.
  EXPECT_EQ(manager->SeekRecordedStream(188 * 4, SEEK_SET), 188 * 4);
  EXPECT_EQ(manager->ReadRecordedStream(buffer, sizeof(buffer)), 188);
  EXPECT_EQ(buffer[0], 0x47);

  // Opening another closes the first; closing leaves nothing open.
  ASSERT_TRUE(manager->OpenRecordedStream(Named(FINISHED)));
  // A count of 2 would mean the first stream was still open after the second was opened.
  EXPECT_EQ(host.OpenHandles(), 1);
  manager->CloseRecordedStream();
  EXPECT_EQ(host.OpenHandles(), 0);
  EXPECT_EQ(manager->ReadRecordedStream(buffer, sizeof(buffer)), -1);

  Fault("GET", "/Videos/*", StatusFault(404), 1);
  EXPECT_FALSE(manager->OpenRecordedStream(Named(FINISHED)));
  // A refused open must release its handle by itself, since the caller got false and has no reason
  // to close.
  EXPECT_EQ(host.OpenHandles(), 0);
  EXPECT_TRUE(host.LogContains("pvr.nivra - OpenRecordedStream - Failed to open recording "
                               "stream: " +
                               FINISHED));
}

} // namespace
