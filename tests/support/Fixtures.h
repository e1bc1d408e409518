// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>

namespace nivra::test
{

// The add-on folder of the checkout (pvr.nivra/: addon.xml, strings, icon).
std::string AddonDir();

// Where a file of the tests' fixture folders (a path below tests/) is.
std::string FixturePath(const std::string& path);

// A file of the tests' fixture folders (a path below tests/), as text. A missing or unreadable
// fixture fails the test: a test must never pass without its input.
std::string ReadFixture(const std::string& path);

} // namespace nivra::test
