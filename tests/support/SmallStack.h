// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>

namespace nivra::test
{

// Runs work on a thread with a stack of 256 KiB, smaller than those of Kodi's threads: a scan
// that recursed once per character of a long text (as std::regex does) overflows it.
inline void RunOnSmallStack(std::function<void()> work)
{
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  const auto call = [](void* argument) -> void*
  {
    (*static_cast<std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, call, &work), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

} // namespace nivra::test
