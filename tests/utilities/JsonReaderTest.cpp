// SPDX-License-Identifier: GPL-2.0-or-later
#include "utilities/JsonReader.h"
#include "support/HostFixture.h"
#include "support/SmallStack.h"
#include "utilities/FileUtils.h"

#include <fstream>

using orvane::utilities::FileUtils;
using orvane::utilities::JsonReader;

namespace
{

// {"a":{"a":...{}...}} nested levels deep.
std::string Nested(int levels)
{
  std::string text;
  for (int i = 0; i < levels; ++i)
    text += "{\"a\":";
  text += "{}";
  text.append(static_cast<size_t>(levels), '}');
  return text;
}

class JsonReaderTest : public nivra::test::HostTest
{
};

// A text nested far deeper than any real one (10 KB here) is refused, on a stack smaller than
// those of Kodi's threads, without using it up; what real texts nest is read.
TEST_F(JsonReaderTest, DeepNestingIsRefusedOnASmallStack)
{
  const std::string deep = Nested(2000);
  const std::string deepFile = host.UserPath() + "deep.json";
  std::ofstream(deepFile) << deep;
  const std::string realisticFile = host.UserPath() + "realistic.json";
  std::ofstream(realisticFile) << Nested(20);

  nivra::test::RunOnSmallStack(
      [&]
      {
        Json::Value value;
        std::string errors;
        EXPECT_FALSE(JsonReader().Parse(deep, value, errors));
        EXPECT_NE(errors, "");
        EXPECT_FALSE(FileUtils::ReadJsonObject(deepFile, deep.size(), value));

        EXPECT_TRUE(JsonReader().Parse(Nested(JsonReader::NESTING_LIMIT - 1), value, errors))
            << errors;
        EXPECT_TRUE(FileUtils::ReadJsonObject(realisticFile, deep.size(), value));
        EXPECT_TRUE(value["a"]["a"].isObject());
      });
}

} // namespace
