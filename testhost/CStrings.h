// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

namespace testhost
{

// Every string handed to the add-on is malloc'ed: the dev kit's wrappers release it through the
// host's free_string.
inline char* CopyForAddon(const std::string& text)
{
  return strdup(text.c_str());
}

// The add-on passes null where it has no text.
inline std::string TextOf(const char* text)
{
  return text ? text : "";
}

} // namespace testhost
