// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace nivra::test
{

// A file of the tests' fixture folders (a path below tests/), as text. A missing or unreadable
// fixture fails the test: a test must never pass without its input.
inline std::string ReadFixture(const std::string& path)
{
  std::ifstream in(std::string(NIVRA_TESTS_DIR) + "/" + path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in.good() && !in.eof())
    ADD_FAILURE() << "missing fixture " << path;
  return text.str();
}

} // namespace nivra::test
