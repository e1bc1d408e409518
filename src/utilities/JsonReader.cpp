// SPDX-License-Identifier: GPL-2.0-or-later
#include "utilities/JsonReader.h"

#include <exception>

namespace orvane::utilities
{

// Builds one jsoncpp reader with the nesting limit and reuses it for each Parse, which turns an
// exception from the reader into false plus its message.
JsonReader::JsonReader()
{
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = NESTING_LIMIT;
  reader.reset(builder.newCharReader());
}

bool JsonReader::Parse(std::string_view text, Json::Value& value, std::string& errors)
{
  try
  {
    return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  }
  catch (const std::exception& e)
  {
    errors = e.what();
    return false;
  }
}

} // namespace orvane::utilities
