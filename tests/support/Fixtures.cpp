// SPDX-License-Identifier: GPL-2.0-or-later
// The checkout's paths are compiled into this file alone, so that the compiler's cache serves the
// test sources to a clone at any other path.
#include "Fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace nivra::test
{

std::string AddonDir()
{
  return NIVRA_ADDON_DIR;
}

std::string FixturePath(const std::string& path)
{
  return std::string(NIVRA_TESTS_DIR) + "/" + path;
}

std::string ReadFixture(const std::string& path)
{
  std::ifstream in(FixturePath(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in.good() && !in.eof())
    ADD_FAILURE() << "missing fixture " << path;
  return text.str();
}

} // namespace nivra::test
