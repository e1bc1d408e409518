// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <json/json.h>

#include <memory>
#include <string>
#include <string_view>

namespace orvane::utilities
{

// The reader of every JSON text the add-on parses: the server's answers and its own files.
// Used by one thread at a time.
class JsonReader
{
public:
  // jsoncpp recurses once per level of nesting, by default down to 1,000 levels: a 5 KB text of
  // nested objects then takes more than 512 KiB of the stack of whichever Kodi thread parses it,
  // and nothing pins that stack's size. The server's answers and the add-on's files nest fewer
  // than 20 levels; deeper texts are refused.
  static constexpr int NESTING_LIMIT = 64;

  JsonReader();

  // text into value. False, with why in errors, for a text that is no JSON or nests deeper than
  // NESTING_LIMIT (which jsoncpp throws for).
  bool Parse(std::string_view text, Json::Value& value, std::string& errors);

private:
  std::unique_ptr<Json::CharReader> reader;
};

} // namespace orvane::utilities
