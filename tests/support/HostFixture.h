// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "KodiTestHost.h"

#include <gtest/gtest.h>

namespace nivra::test
{

// Points the add-on code linked into the test at a freshly reset test host that speaks the
// add-on's own strings.
class HostTest : public ::testing::Test
{
protected:
  HostTest();
  testhost::KodiHost& host;
};

} // namespace nivra::test
