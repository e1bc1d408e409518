// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <json/json.h>

#include <string>

namespace orvane::jellyfin
{

// Readers of single values of a server answer that take a value of the wrong JSON type as a
// missing one, so that an odd answer cannot throw out of the code that reads it.

// The text of a member of an answer object; "" when the answer is no object or the member no
// text.
inline std::string TextMember(const Json::Value& answer, const char* name)
{
  if (!answer.isObject())
    return "";
  const Json::Value& member = answer[name];
  return member.isString() ? member.asString() : "";
}

// A present number member counts only as a JSON integer; any other value gives 0.
inline int IntegerOrZero(const Json::Value& value)
{
  return value.isInt() ? value.asInt() : 0;
}

} // namespace orvane::jellyfin
