// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "utilities/JsonReader.h"

#include <json/json.h>

#include <string>
#include <string_view>
#include <vector>

namespace orvane::jellyfin
{

// A query result of the server ({"Items": [...], "TotalRecordCount": n, ...}) kept as its text,
// with the texts of its items found but parsed only one at a time, when asked for: parsed whole,
// a list of ten thousand channels takes about seven times its text in memory. Used by one thread
// at a time.
class QueryResult
{
public:
  // Takes the answer's text and finds its items. False, with errors telling why, when the text
  // is no JSON object, its "Items" no array, or its "TotalRecordCount" no whole number. Only the
  // structure is checked here; an item's own values are checked when it is parsed.
  bool Split(std::string answer, std::string& errors);

  size_t ItemCount() const { return items.size(); }
  // Parses item i; false, with errors telling why, when its text is not valid JSON.
  bool Item(size_t i, Json::Value& item, std::string& errors) const;
  // "TotalRecordCount", or 0 when the answer has none.
  int TotalRecordCount() const { return totalRecordCount; }

private:
  std::string text;
  std::vector<std::string_view> items;
  // One reader for every item: making one costs about as much as parsing a small item.
  mutable utilities::JsonReader reader;
  int totalRecordCount = 0;
};

// text parsed in place into value; false, with why in errors, when it could not be.
bool ParseJsonText(std::string_view text, Json::Value& value, std::string& errors);

} // namespace orvane::jellyfin
