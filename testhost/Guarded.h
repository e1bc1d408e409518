// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <mutex>
#include <utility>

namespace testhost
{

// A value that the add-on's threads and the test share: every use runs under the value's own
// lock, and what a use returns leaves as a copy, never as a reference into the value.
template <typename T> class Guarded
{
public:
  template <typename Use> auto With(Use use)
  {
    std::lock_guard<std::mutex> lock(mutex);
    return use(value);
  }

  template <typename Use> auto With(Use use) const
  {
    std::lock_guard<std::mutex> lock(mutex);
    return use(value);
  }

  T Copy() const
  {
    return With([](const T& current) { return current; });
  }

  void Assign(T replacement)
  {
    With([&](T& current) { current = std::move(replacement); });
  }

private:
  mutable std::mutex mutex;
  T value{};
};

} // namespace testhost
