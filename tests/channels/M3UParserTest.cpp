// SPDX-License-Identifier: GPL-2.0-or-later
#include "channels/M3UParser.h"
#include "channels/M3UText.h"
#include "settings/InstanceSettings.h"
#include "support/Fixtures.h"
#include "support/HostFixture.h"

#include "LoopbackServer.h"

#include <climits>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

using orvane::channels::M3UChannelInfo;
using orvane::channels::M3UParser;
using orvane::settings::InstanceSettings;

namespace
{

// Runs the playlist parser over fixture files, generated files and a loopback server, and checks
// the text helpers it builds on directly. A test stores a location in the host's settings, has
// them read again, parses, and then looks entries up by name. Since a new parse replaces the
// results of the one before, tests that compare two parses first turn the records into plain
// strings.
const std::filesystem::path FIXTURES = nivra::test::FixturePath("channels/fixtures");
// The names looked up after parsing any of the fixtures. One that a fixture lacks is described as
// "absent", so comparing two parses over the whole list also reveals an entry that turns up in
// only one of them.
const char* const FIXTURE_NAMES[] = {"news one hd",
                                     "sport two",
                                     "unquoted",
                                     "films",
                                     "case twin",
                                     "no url",
                                     "open quote",
                                     "logo tvg-logo=inside.png",
                                     "zero",
                                     "one",
                                     "cnn",
                                     "two",
                                     "three",
                                     "four",
                                     "six",
                                     "seven",
                                     "props",
                                     "class",
                                     "fluss",
                                     "fs",
                                     "xc",
                                     "type",
                                     "empty catchup",
                                     "bogus",
                                     "timeshift",
                                     "timeshift zero",
                                     "correction",
                                     "plain"};

std::string ReadFile(const std::filesystem::path& path)
{
  // Binary mode keeps carriage returns and NUL bytes as they are. A file that cannot be opened
  // reads as an empty text.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

using Properties = std::vector<M3UChannelInfo::Property>;

template <typename T> std::vector<T> Listed(const orvane::channels::ValueRun<T>& run)
{
  // Copies the run into a vector, so that it can be compared with a braced list of expected
  // values.
  return {run.begin(), run.end()};
}

// Everything a record holds, in one comparable line; groups by name.
std::string Describe(const M3UChannelInfo& info, const std::vector<std::string_view>& groupNames)
{
  std::ostringstream text;
  text << "url=" << info.url << " logo=" << info.tvgLogo << " groups=";
  // The record holds indexes into the parse's group list. at() throws on an index outside it, so a
  // wrong one fails the test instead of reading past the list.
  for (const uint32_t group : info.groups)
    text << "[" << groupNames.at(group) << "]";
  text << " mode=" << info.catchupMode << " has=" << info.hasCatchup << " days=" << info.catchupDays
       << " source=" << info.catchupSource << " correction=" << info.catchupCorrection << " kodi=";
  for (const auto& [key, value] : info.kodiProps)
    text << "{" << key << ":" << value << "}";
  text << " nivra=";
  for (const auto& [key, value] : info.nivraProps)
    text << "{" << key << ":" << value << "}";
  return text.str();
}

class M3UParserTest : public nivra::test::HostTest
{
protected:
  // Gives each test the same start, with no playlist configured.
  M3UParserTest() { UseLocation(""); }

  void UseLocation(const std::string& location)
  {
    const bool isUrl = location.find("://") != std::string::npos;
    host.SetInt("referencePlaylistPathType", isUrl ? 1 : 0);
    host.SetString(isUrl ? "referencePlaylistUrl" : "referencePlaylistPath", location);
    // The parser shares this settings object, so reading the values again is enough for its next
    // parse to see them.
    settings->ReadSettings();
  }

  bool ParseFixture(const std::string& name) { return ParseFile((FIXTURES / name).string()); }

  // Host settings changed before this call take effect too, because UseLocation reads all of them
  // again before the parse.
  bool ParseFile(const std::string& path)
  {
    UseLocation(path);
    return parser.Parse();
  }

  // The record stored under a name, described; "absent" when there is none.
  std::string Entry(const std::string& name)
  {
    const M3UChannelInfo* info = parser.GetChannelInfo(name);
    return info ? Describe(*info, parser.GetGroups()) : "absent";
  }

  // The names of the parse's groups, or of an entry's.
  std::vector<std::string> Groups() const
  {
    return {parser.GetGroups().begin(), parser.GetGroups().end()};
  }
  // The indexes only make sense with the group list of the parse that produced the entry, so the
  // entry must come from the latest one.
  std::vector<std::string> Groups(const M3UChannelInfo& info) const
  {
    std::vector<std::string> names;
    for (const uint32_t group : info.groups)
      names.emplace_back(parser.GetGroups().at(group));
    return names;
  }

  std::string WriteTemp(const std::string& name, const std::string& text)
  {
    const std::string path = host.UserPath() + name;
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // path is returned. Writing the same name again replaces the file.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Declared before the parser, which is constructed with it.
  std::shared_ptr<InstanceSettings> settings = std::make_shared<InstanceSettings>();
  M3UParser parser{settings};
};

TEST(M3UTextTest, FoldingInPlaceLowerCasesTheAsciiCapitalsAlone)
{
  // Every byte value, at every offset of the eight-byte steps, and a tail shorter than a step.
  std::string bytes;
  // Three rounds and the tail make 771 bytes. Dropping 0 to 7 of them leaves 771 to 764, which
  // covers every remainder of a division by eight, including none.
  for (int round = 0; round < 3; ++round)
    for (int value = 0; value < 256; ++value)
      bytes += static_cast<char>(value);
  bytes += "AZ@";
  for (size_t offset = 0; offset < 8; ++offset)
  {
    std::string folded = bytes.substr(offset);
    orvane::channels::FoldInPlace(folded.data(), folded.size());
    std::string expected = bytes.substr(offset);
    // Here the one-character Fold is the measure, so this part shows that both ways of folding
    // agree. The loop further down compares with a written-out alphabet instead.
    for (char& c : expected)
      c = orvane::channels::Fold(c);
    ASSERT_EQ(folded, expected) << "offset " << offset;
  }
  // Texts of every length around the word size: all folded, and no byte past the end touched.
  const std::string capitals = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // The text always holds all 26 letters and only the size passed in varies. With size 9 the
  // result has to be "abcdefghi" followed by "JKLMNOP" and so on, still in capitals.
  for (size_t size = 0; size <= 20; ++size)
  {
    std::string text = capitals;
    orvane::channels::FoldInPlace(text.data(), size);
    EXPECT_EQ(text,
              std::string("abcdefghijklmnopqrstuvwxyz").substr(0, size) + capitals.substr(size))
        << "size " << size;
  }
}

TEST(M3UTextTest, HoldsAtComparesEveryByteOfKeysOfAnyLength)
{
  // Lengths below, at and past each word size, and a difference at each byte of the key.
  const std::string letters = "abcdefghijklmnopqrstuvwxyz0123";
  for (size_t size = 0; size <= letters.size(); ++size)
  {
    const std::string key = letters.substr(0, size);
    const std::string text = "<<" + key + ">>";
    EXPECT_TRUE(orvane::channels::HoldsAt(text, 2, key)) << key;
    // One position further on, the first byte compared is already wrong, so only the empty key can
    // match.
    EXPECT_EQ(orvane::channels::HoldsAt(text, 3, key), size == 0) << key;
    // The view ends one byte before the key does, which must count as no match. For the empty key
    // it has one byte, so position 2 lies beyond its end.
    EXPECT_FALSE(orvane::channels::HoldsAt(std::string_view(text).substr(0, size + 1), 2, key))
        << key;
    for (size_t differing = 0; differing < size; ++differing)
    {
      std::string changed = text;
      // '#' occurs nowhere in the letters, so exactly this one byte of the key differs.
      changed[2 + differing] = '#';
      EXPECT_FALSE(orvane::channels::HoldsAt(changed, 2, key)) << key << " byte " << differing;
    }
  }
}

TEST_F(M3UParserTest, NamesAndAttributeValues)
{
  ASSERT_TRUE(ParseFixture("names.m3u"));
  struct Case
  {
    std::string lookup;
    std::string url;
    std::string logo;
  };
  const Case cases[] = {
      {"NEWS ONE HD", "http://127.0.0.1/news1", ""}, // the name after the last comma, trimmed
      {"sport two", "http://127.0.0.1/sport2", ""},  // the comma ends the line: tvg-name
      {"unquoted", "http://127.0.0.1/unquoted", ""}, // no comma; unquoted value ends at a space
      {"films", "http://127.0.0.1/films", "http://127.0.0.1/a.png\tb.png"}, // tabs do not end it
      {"case twin", "http://127.0.0.1/second", ""}, // names differing in case: the later one
      {"no url", "", ""}, // without URL line (one led by a NUL byte is none) still stored
      {"open quote", "http://127.0.0.1/indented", "http://127.0.0.1/open.png,Open Quote"},
      {"logo tvg-logo=inside.png", "http://127.0.0.1/inside", "inside.png"}, // key in the name
  };
  for (const Case& c : cases)
  {
    // The lookup ignores case: "NEWS ONE HD" finds the entry that the log below lists as 'News One
    // HD'.
    const M3UChannelInfo* info = parser.GetChannelInfo(c.lookup);
    ASSERT_NE(info, nullptr) << c.lookup;
    EXPECT_EQ(info->url, c.url) << c.lookup;
    EXPECT_EQ(info->tvgLogo, c.logo) << c.lookup;
  }
  EXPECT_EQ(parser.GetChannelInfo("News One"), nullptr); // tvg-name only stands in for no name
  EXPECT_EQ(parser.GetChannelInfo(""), nullptr);         // an entry without any name is dropped
  // The count is of stored entries: the two names that differ only in case make one, and the entry
  // without a name is not counted.
  EXPECT_TRUE(
      host.LogContains("Parse - Parsed 8 entries, 2 unique groups from reference playlist"));
  EXPECT_TRUE(host.LogContains("Parse - Parsed 'News One HD': groups=2 kodiProps=0 nivraProps=0 "
                               "catchup=no url=yes"));
}

TEST_F(M3UParserTest, GroupsFromGroupTitleAndExtgrp)
{
  ASSERT_TRUE(ParseFixture("groups.m3u"));
  struct Case
  {
    std::string name;
    std::vector<std::string> groups;
  };
  const Case cases[] = {
      {"Zero", {"Late Night", "Films"}}, // an entry still without groups takes a later #EXTGRP
      {"One", {"News", "Sport"}},        // split at ';', trimmed, without empty pieces and repeats
      {"CNN", {"News,CNN"}},             // an unquoted group-title takes the rest of the line
      {"Two", {"Kids"}},                 // "#EXTGRP" stays in force ...
      {"Three", {"Kids"}},
      {"Four", {"Sport"}}, // ... unless the entry has its own group-title
      {"Six", {"News"}},
      {"Seven", {"Music"}},
  };
  for (const Case& c : cases)
  {
    const M3UChannelInfo* info = parser.GetChannelInfo(c.name);
    ASSERT_NE(info, nullptr) << c.name;
    EXPECT_EQ(Groups(*info), c.groups) << c.name;
  }
  // The parse lists each group once, in the order of first use and not sorted: Zero brings the
  // first two, One the next two, and later uses of News, Sport or Kids add nothing.
  EXPECT_EQ(Groups(), (std::vector<std::string>{"Late Night", "Films", "News", "Sport", "News,CNN",
                                                "Kids", "Music"}));
}

TEST_F(M3UParserTest, PropertiesOfAnOpenEntryByLineKind)
{
  ASSERT_TRUE(ParseFixture("properties.m3u"));
  const M3UChannelInfo* props = parser.GetChannelInfo("Props");
  ASSERT_NE(props, nullptr);
  // Sorted by name, each once.
  EXPECT_EQ(Listed(props->kodiProps),
            (Properties{
                {"http-reconnect", "true"},
                {"http-referrer", "http://127.0.0.1/a page"},
                {"http-user-agent", "Mozilla/5.0"}, // unquoted: ends at a blank
                {"inputstream", "inputstream.adaptive"},
                {"inputstream.adaptive.manifest_type", "HLS"},
                {"mimetype", "application/x-mpegURL"},
            }));
  // Names starting with "nivra-" are kept apart from Kodi's properties. Values keep their
  // spelling, as the capital in "True" shows.
  EXPECT_EQ(Listed(props->nivraProps), (Properties{
                                           {"nivra-bitrate-limit", "4000"}, // the later line wins
                                           {"nivra-force-transcode", "True"},
                                       }));

  const M3UChannelInfo* byClass = parser.GetChannelInfo("Class");
  ASSERT_NE(byClass, nullptr);
  // Lines before the first entry and after an entry's URL belong to no entry.
  EXPECT_EQ(Listed(byClass->kodiProps), (Properties{
                                            {"inputstream", "inputstream.ffmpegdirect"},
                                            {"program", "5"},
                                        }));
  EXPECT_TRUE(byClass->nivraProps.empty());
}

TEST_F(M3UParserTest, CatchupAttributesAndTheAllChannelsMode)
{
  struct Expected
  {
    std::string name;
    int mode;
    bool hasCatchup;
    int days;
  };
  struct Case
  {
    int allChannelsMode;
    std::vector<Expected> entries;
  };
  // The second list names only entries that test the all-channels mode. That mode switches
  // catch-up on for Plain and "Timeshift zero" but leaves their days at 4 and 0.
  const Case cases[] = {
      {0,
       {{"Fluss", 4, true, 7},
        {"FS", 4, true, 4},
        {"XC", 5, true, 2},
        {"Type", 2, true, 4},
        {"Empty catchup", 7, true, 4},
        {"Bogus", 0, false, 4},
        {"Timeshift", 3, true, 3},
        {"Timeshift zero", 0, false, 0},
        {"Correction", 3, true, 0},
        {"Plain", 0, false, 4}}},
      {2,
       {{"Bogus", 0, false, 4}, // a declared but unknown mode stays off
        {"Timeshift zero", 2, true, 0},
        {"Plain", 2, true, 4}}},
  };
  for (const Case& c : cases)
  {
    // Both values have to be set before ParseFixture, which reads the settings again on its way to
    // the parse.
    host.SetInt("allChannelsCatchupMode", c.allChannelsMode);
    host.SetInt("catchupDays", 4);
    ASSERT_TRUE(ParseFixture("catchup.m3u"));
    for (const Expected& e : c.entries)
    {
      const M3UChannelInfo* info = parser.GetChannelInfo(e.name);
      ASSERT_NE(info, nullptr) << e.name;
      EXPECT_EQ(info->catchupMode, e.mode) << e.name << " all=" << c.allChannelsMode;
      EXPECT_EQ(info->hasCatchup, e.hasCatchup) << e.name << " all=" << c.allChannelsMode;
      EXPECT_EQ(info->catchupDays, e.days) << e.name << " all=" << c.allChannelsMode;
    }
  }
  // These read the last parse, made with all-channels mode 2, so an entry's own source and
  // correction are kept under that mode as well.
  EXPECT_EQ(parser.GetChannelInfo("Type")->catchupSource, "?start={utc}&end={utcend}");
  EXPECT_FLOAT_EQ(parser.GetChannelInfo("Correction")->catchupCorrection, -1.5f);
  EXPECT_FLOAT_EQ(parser.GetChannelInfo("Fluss")->catchupCorrection, 0.0f);
}

TEST_F(M3UParserTest, NumbersBeyondTheirRange)
{
  // A correction stays within a day either way, so that it converts to seconds; whole numbers
  // beyond the int range saturate.
  const std::string playlist =
      "#EXTM3U\n"
      "#EXTINF:-1 catchup=\"shift\" catchup-correction=\"1000000\" "
      "catchup-days=\"99999999999999999999\",Far East\nhttp://127.0.0.1/1\n"
      "#EXTINF:-1 catchup=\"shift\" catchup-correction=\"-1000000\" "
      "catchup-days=\"-99999999999999999999\",Far West\nhttp://127.0.0.1/2\n"
      "#EXTINF:-1 catchup=\"shift\" catchup-correction=\"1e39\" "
      "timeshift=\"99999999999999999999\",Beyond Float\nhttp://127.0.0.1/3\n"
      "#EXTINF:-1 catchup=\"shift\" catchup-correction=\"-2.5\" catchup-days=\" +7 days\",Plain\n"
      "http://127.0.0.1/4\n";
  ASSERT_TRUE(ParseFile(WriteTemp("numbers.m3u", playlist)));
  // A correction of 1000000 is cut to 24 hours, but 1e39 does not fit a float at all and counts as
  // 0. An oversized timeshift value saturates as days just like catchup-days, and " +7 days" gives
  // 7 despite the blank, the sign and the trailing word.
  const std::tuple<std::string, float, int> cases[] = {
      {"Far East", 24.0f, INT_MAX},
      {"Far West", -24.0f, INT_MIN},
      {"Beyond Float", 0.0f, INT_MAX},
      {"Plain", -2.5f, 7},
  };
  for (const auto& [name, correction, days] : cases)
  {
    const M3UChannelInfo* info = parser.GetChannelInfo(name);
    ASSERT_NE(info, nullptr) << name;
    EXPECT_FLOAT_EQ(info->catchupCorrection, correction) << name;
    EXPECT_EQ(info->catchupDays, days) << name;
  }
}

TEST_F(M3UParserTest, WindowsLineEndsParseLikeUnixOnes)
{
  for (const char* fixture : {"names.m3u", "groups.m3u", "properties.m3u", "catchup.m3u"})
  {
    const std::string unixText = ReadFile(FIXTURES / fixture);
    std::string windowsText;
    // Puts a carriage return before each line feed and leaves all other bytes alone.
    for (const char c : unixText)
      windowsText += c == '\n' ? std::string("\r\n") : std::string(1, c);

    ASSERT_TRUE(ParseFile(WriteTemp("unix.m3u", unixText))) << fixture;
    // Strings are collected here because the second parse replaces the records they describe.
    std::vector<std::string> unixEntries;
    for (const char* name : FIXTURE_NAMES)
      unixEntries.push_back(Entry(name));
    const std::vector<std::string> unixGroups = Groups();

    ASSERT_TRUE(ParseFile(WriteTemp("windows.m3u", windowsText))) << fixture;
    std::vector<std::string> windowsEntries;
    for (const char* name : FIXTURE_NAMES)
      windowsEntries.push_back(Entry(name));
    EXPECT_EQ(windowsEntries, unixEntries) << fixture;
    EXPECT_EQ(Groups(), unixGroups) << fixture;
  }
}

TEST_F(M3UParserTest, EntriesReadWhenAskedForMatchTheOnesLoggedWhileParsing)
{
  // The first hundred entries are read whole while parsing (to be logged); the rest when asked
  // for. Behind a hundred other entries, each fixture's entries come out the same.
  std::string filler;
  // Exactly a hundred entries, so the fixture's first one is the 101st. Their group and property
  // must not leak into the entries that follow.
  for (int i = 0; i < 100; ++i)
    filler += "#EXTINF:-1 group-title=\"Filler\",Filler " + std::to_string(i) +
              "\n#KODIPROP:inputstream=inputstream.adaptive\nhttp://127.0.0.1/filler\n";
  for (const char* fixture : {"names.m3u", "groups.m3u", "properties.m3u", "catchup.m3u"})
  {
    ASSERT_TRUE(ParseFixture(fixture));
    std::vector<std::string> readWhileParsing;
    for (const char* name : FIXTURE_NAMES)
      readWhileParsing.push_back(Entry(name));

    // Without this, the log checks below could be met by lines from the fixture's own parse.
    host.ClearLog();
    ASSERT_TRUE(ParseFile(WriteTemp("behind.m3u", filler + ReadFile(FIXTURES / fixture))));
    // Filler 99 is the hundredth entry and the last one listed. This line and the next make sure
    // that the fixture's entries really were left to be read on request.
    ASSERT_TRUE(host.LogContains("Parse - Parsed 'Filler 99'"));
    ASSERT_TRUE(host.LogContains("more entries parsed, not listed one by one"));
    std::vector<std::string> readWhenAsked;
    for (const char* name : FIXTURE_NAMES)
      readWhenAsked.push_back(Entry(name));
    EXPECT_EQ(readWhenAsked, readWhileParsing) << fixture;
    // Asked again, the same records.
    std::vector<std::string> askedAgain;
    // The first request must not change what a later one returns.
    for (const char* name : FIXTURE_NAMES)
      askedAgain.push_back(Entry(name));
    EXPECT_EQ(askedAgain, readWhenAsked) << fixture;
  }
}

TEST_F(M3UParserTest, ParsingAgainStartsFromScratch)
{
  // The groups found here have to be gone after the second parse, whose playlist brings none of
  // its own.
  ASSERT_TRUE(ParseFixture("groups.m3u"));
  ASSERT_TRUE(ParseFixture("properties.m3u"));
  EXPECT_EQ(parser.GetChannelInfo("One"), nullptr);
  EXPECT_TRUE(parser.GetGroups().empty());
  EXPECT_NE(parser.GetChannelInfo("Props"), nullptr);
}

TEST_F(M3UParserTest, PlaylistsWithoutUsableEntries)
{
  // An empty file, a header alone, and a URL without an entry followed by an entry without a name.
  const std::string cases[] = {
      "",
      "#EXTM3U\n",
      "#EXTM3U\nhttp://127.0.0.1/orphan\n#EXTINF:-1,\nhttp://127.0.0.1/nameless\n",
  };
  for (const std::string& text : cases)
  {
    host.ClearLog();
    // Parse answers false although the file was opened and read, and the summary line logged with
    // zero counts tells this apart from a failed open.
    EXPECT_FALSE(ParseFile(WriteTemp("empty.m3u", text))) << text;
    EXPECT_TRUE(
        host.LogContains("Parse - Parsed 0 entries, 0 unique groups from reference playlist"))
        << text;
  }
}

TEST_F(M3UParserTest, ReadsLocationsWithASchemeThroughKodi)
{
  // Larger than one 4,096-byte read.
  std::string playlist = "#EXTM3U\n";
  // Each entry takes at least 61 bytes, so the playlist exceeds 18,000 and needs several reads,
  // whose borders can fall inside a line.
  for (int i = 0; i < 300; ++i)
    playlist += "#EXTINF:-1 group-title=\"Remote\",Channel " + std::to_string(i) +
                "\nhttp://127.0.0.1/" + std::to_string(i) + "\n";
  // The answer refers to the playlist instead of copying it, so the playlist is declared first and
  // outlives the server.
  testhost::LoopbackServer server(
      [&](const std::string&)
      {
        testhost::LoopbackServer::Answer answer;
        answer.body = playlist;
        return answer;
      });

  UseLocation(server.BaseUrl() + "/playlist.m3u?token=secret");
  ASSERT_TRUE(parser.Parse());
  // The last entry shows that the body was read to its end.
  EXPECT_EQ(parser.GetChannelInfo("channel 299")->url, "http://127.0.0.1/299");
  EXPECT_EQ(Groups(), std::vector<std::string>{"Remote"});
  // The first hundred entries are logged one by one, the rest only counted.
  EXPECT_TRUE(host.LogContains("Parse - Parsed 'Channel 99': groups=1"));
  EXPECT_FALSE(host.LogContains("Parse - Parsed 'Channel 100'"));
  EXPECT_TRUE(host.LogContains("Parse - 200 more entries parsed, not listed one by one"));
  // One parse makes a single request, and the query string reaches the server unchanged.
  ASSERT_EQ(host.CurlRequests().size(), 1u);
  EXPECT_EQ(host.CurlRequests()[0].url, server.BaseUrl() + "/playlist.m3u?token=secret");

  std::filesystem::create_directories(host.UserPath() + "special");
  WriteTemp("special/playlist.m3u", ReadFile(FIXTURES / "groups.m3u"));
  UseLocation("special://playlist.m3u");
  ASSERT_TRUE(parser.Parse());
  EXPECT_NE(parser.GetChannelInfo("Seven"), nullptr);
  // Handles opened through Kodi for both the URL and the special path have been closed again.
  EXPECT_EQ(host.OpenHandles(), 0);
}

TEST_F(M3UParserTest, LocationsThatCannotBeOpened)
{
  testhost::LoopbackServer server(
      [](const std::string&)
      {
        testhost::LoopbackServer::Answer answer;
        answer.status = 404;
        return answer;
      });
  struct Case
  {
    std::string location;
    std::string logged; // "" for no log at all
  };
  // An empty location fails silently, while one that is set but cannot be opened logs an error.
  // The value of the key in the query is masked in that message.
  const Case cases[] = {
      {"", ""},
      {host.UserPath() + "missing.m3u",
       "Parse - Failed to open reference playlist: " + host.UserPath() + "missing.m3u"},
      {"special://missing.m3u", "Parse - Failed to open reference playlist: special://missing.m3u"},
      {server.BaseUrl() + "/gone.m3u?api_key=abc",
       "Parse - Failed to open reference playlist: " + server.BaseUrl() +
           "/gone.m3u?api_key=REDACTED"},
  };
  for (const Case& c : cases)
  {
    // Cleared before the location is set, so in the silent case reading the settings must not log
    // anything either.
    host.ClearLog();
    UseLocation(c.location);
    EXPECT_FALSE(parser.Parse()) << c.location;
    if (c.logged.empty())
      EXPECT_TRUE(host.Log().empty()) << c.location;
    else
      EXPECT_EQ(host.CountLogLines(ADDON_LOG_ERROR, "pvr.nivra - " + c.logged), 1u) << c.location;
  }
}

} // namespace
