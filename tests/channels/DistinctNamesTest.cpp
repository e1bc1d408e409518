// SPDX-License-Identifier: GPL-2.0-or-later
#include "channels/DistinctNames.h"

#include <gtest/gtest.h>

#include <string>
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
    for (const std::string& name : expected)
      names.Add(name);
  }
  EXPECT_EQ(names.List(), expected);

  names.Clear();
  EXPECT_TRUE(names.List().empty());
  names.Add("News");
  EXPECT_EQ(names.List(), std::vector<std::string>{"News"});
}

} // namespace
