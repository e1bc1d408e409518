// SPDX-License-Identifier: GPL-2.0-or-later
#include "jellyfin/QueryResult.h"
#include "support/SmallStack.h"

#include <gtest/gtest.h>

using orvane::jellyfin::QueryResult;

namespace
{

// Checks the splitter that cuts a server answer into its items without parsing them, so that an
// item is parsed only when it is asked for. Split() must succeed before items are read by index;
// it checks the outer structure and the total, while a bad value inside an item shows up in
// Item().
TEST(QueryResult, ItemsAreFoundAsTheServerWritesThem)
{
  QueryResult result;
  std::string errors;
  ASSERT_TRUE(result.Split(R"( {"Items" : [ {"Id":"a","Name":"Brackets ] } [ {","Tags":[1,{}]},
    {"Id":"b","Name":"A \"quoted\" \\ name"} ,
    "text", 7, null ], "TotalRecordCount": 40, "StartIndex": 0} )",
                           errors))
      << errors;
  // Brackets and escaped quotes inside strings must not end an item. Items needn't be objects:
  // text, 7 and null count too, so index 3 is the 7.
  ASSERT_EQ(result.ItemCount(), 5u);
  EXPECT_EQ(result.TotalRecordCount(), 40);
  Json::Value item;
  ASSERT_TRUE(result.Item(0, item, errors));
  EXPECT_EQ(item["Name"].asString(), "Brackets ] } [ {");
  ASSERT_TRUE(result.Item(1, item, errors));
  EXPECT_EQ(item["Name"].asString(), "A \"quoted\" \\ name");
  ASSERT_TRUE(result.Item(3, item, errors));
  EXPECT_EQ(item.asInt(), 7);

  // Splitting again replaces the earlier result; nothing of the five items may remain.
  ASSERT_TRUE(result.Split(R"({"TotalRecordCount":0,"Items":[]})", errors));
  EXPECT_EQ(result.ItemCount(), 0u);
}

TEST(QueryResult, WhatIsNoQueryResultIsRefused)
{
  const char* const answers[] = {
      "",
      "[]",
      R"({"Items": {}})",
      R"({"Other": []})",
      R"({"Items": [1, 2,]})",
      R"({"Items": [1 2]})",
      R"({"Items": [{"Id": "a}]})",
      R"({"Items": [{"Id": "a"}]} trailing)",
      R"({"Items": [{"Id": "a"}])",
      R"({"Items": [], "TotalRecordCount": "3"})",
  };
  for (const char* answer : answers)
  {
    QueryResult result;
    std::string errors;
    EXPECT_FALSE(result.Split(answer, errors)) << answer;
    EXPECT_FALSE(errors.empty()) << answer;
  }

  // The structure holds, but an item's own value is no JSON: found when it is parsed.
  QueryResult result;
  std::string errors;
  ASSERT_TRUE(result.Split(R"({"Items": [{"Id": tru}]})", errors));
  Json::Value item;
  EXPECT_FALSE(result.Item(0, item, errors));
}

// An answer nested far deeper than the server's answers ever are (about 10 KB here) is refused
// cleanly, on a stack smaller than those of Kodi's threads.
TEST(QueryResult, DeepNestingIsRefusedOnASmallStack)
{
  // 2000 levels of five characters, the inner 1 and 2000 closing braces make 12001 characters.
  std::string deep;
  for (int i = 0; i < 2000; ++i)
    deep += "{\"a\":";
  deep += "1" + std::string(2000, '}');

  nivra::test::RunOnSmallStack(
      [&]
      {
        QueryResult result;
        std::string errors;
        EXPECT_FALSE(result.Split("{\"Items\":[" + deep + "]}", errors));
        EXPECT_NE(errors, "");
        Json::Value value;
        // Without clearing, the message left by Split() would satisfy the last check even if
        // ParseJsonText() reported nothing.
        errors.clear();
        EXPECT_FALSE(orvane::jellyfin::ParseJsonText(deep, value, errors));
        EXPECT_NE(errors, "");
      });
}

} // namespace
