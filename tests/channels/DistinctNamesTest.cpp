// SPDX-License-Identifier: GPL-2.0-or-later
#include "channels/DistinctNames.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace
{

TEST(DistinctNamesTest, KeepsEachNameOnceInOrderOfFirstAppearance)
{
  // Names of every length around the word sizes the hash reads, names apart only in letter case
  // or in one middle byte, and enough of them to grow the table several times.
  std::vector<std::string> expected;
  for (size_t size = 0; size <= 20; ++size)
  {
    expected.push_back(std::string(size, 'n'));
    if (size > 0)
      expected.push_back(std::string(size, 'N'));
    if (size > 2)
      expected.push_back(std::string(size / 2, 'n') + "x" + std::string(size - size / 2 - 1, 'n'));
  }
  for (int i = 0; i < 500; ++i)
    expected.push_back("Group " + std::to_string(i));

  orvane::channels::DistinctNames names;
  for (int round = 0; round < 3; ++round)
  {
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(names.Add(expected[i]), i) << expected[i]; // its position, new or not
  }
  EXPECT_EQ(std::vector<std::string>(names.List().begin(), names.List().end()), expected);

  names.Clear();
  EXPECT_TRUE(names.List().empty());
  EXPECT_EQ(names.Add("News"), 0u);
  EXPECT_EQ(names.List(), std::vector<std::string_view>{"News"});
}

TEST(DistinctNamesTest, AFullListTakesNoNewName)
{
  orvane::channels::DistinctNames names(2);
  EXPECT_EQ(names.Add("News"), 0u);
  EXPECT_EQ(names.Add("Sport"), 1u);
  EXPECT_EQ(names.Add("Kids"), orvane::channels::DistinctNames::NONE);
  EXPECT_EQ(names.Add("News"), 0u); // known names are still found
  EXPECT_EQ(names.List(), (std::vector<std::string_view>{"News", "Sport"}));
}

} // namespace
