// SPDX-License-Identifier: GPL-2.0-or-later
#include "jellyfin/QueryResult.h"

#include <cctype>

namespace orvane::jellyfin
{

namespace
{

// Walks the structure of a JSON text: nesting, strings with their escapes, and the extent of
// numbers and literals, without building any value. Each Skip function moves past one piece and
// is false at a text that cannot be JSON.
class JsonScanner
{
public:
  explicit JsonScanner(std::string_view text) : text(text) {}

  size_t Position() const { return position; }
  void SkipSpace()
  {
    while (position < text.size() && (text[position] == ' ' || text[position] == '\n' ||
                                      text[position] == '\r' || text[position] == '\t'))
      ++position;
  }
  bool AtEnd()
  {
    SkipSpace();
    return position == text.size();
  }
  // Past the character c, after any white space.
  bool Expect(char c)
  {
    SkipSpace();
    if (position >= text.size() || text[position] != c)
      return false;
    ++position;
    return true;
  }
  bool Peek(char c)
  {
    SkipSpace();
    return position < text.size() && text[position] == c;
  }
  // A string; its text without the quotes (escapes left as they are) in value.
  bool SkipString(std::string_view& value)
  {
    if (!Expect('"'))
      return false;
    const size_t begin = position;
    while (position < text.size() && text[position] != '"')
      position += text[position] == '\\' ? 2 : 1;
    if (position >= text.size())
      return false;
    value = text.substr(begin, position++ - begin);
    return true;
  }
  bool SkipValue(int depth = 0)
  {
    // As deep as the reader lets a text be: the scan recurses too.
    if (depth > utilities::JsonReader::NESTING_LIMIT)
      return false;
    SkipSpace();
    if (position >= text.size())
      return false;
    std::string_view ignored;
    switch (text[position])
    {
    case '"':
      return SkipString(ignored);
    case '{':
      return SkipMembers(depth);
    case '[':
      return SkipElements(depth);
    default:
      return SkipScalar();
    }
  }

private:
  bool SkipMembers(int depth)
  {
    ++position;
    if (Expect('}'))
      return true;
    std::string_view name;
    do
    {
      if (!SkipString(name) || !Expect(':') || !SkipValue(depth + 1))
        return false;
    } while (Expect(','));
    return Expect('}');
  }
  bool SkipElements(int depth)
  {
    ++position;
    if (Expect(']'))
      return true;
    do
    {
      if (!SkipValue(depth + 1))
        return false;
    } while (Expect(','));
    return Expect(']');
  }
  // Numbers, true, false and null: the characters they are made of.
  bool SkipScalar()
  {
    const size_t begin = position;
    while (position < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[position])) || text[position] == '-' ||
            text[position] == '+' || text[position] == '.'))
      ++position;
    return position > begin;
  }

  std::string_view text;
  size_t position = 0;
};

} // namespace

bool ParseJsonText(std::string_view text, Json::Value& value, std::string& errors)
{
  return utilities::JsonReader().Parse(text, value, errors);
}

bool QueryResult::Split(std::string answer, std::string& errors)
{
  text = std::move(answer);
  text.shrink_to_fit(); // the slack a text grown while reading keeps is as large as it can be
  items.clear();
  totalRecordCount = 0;
  JsonScanner scanner(text);
  bool hasItems = false;
  std::string_view name;
  if (!scanner.Expect('{'))
  {
    errors = "the answer is no JSON object";
    return false;
  }
  bool closed = scanner.Expect('}');
  while (!closed)
  {
    if (!scanner.SkipString(name) || !scanner.Expect(':'))
      break;
    if (name == "Items" && scanner.Peek('['))
    {
      hasItems = true;
      scanner.Expect('[');
      bool more = !scanner.Peek(']');
      while (more)
      {
        scanner.SkipSpace();
        const size_t begin = scanner.Position();
        if (!scanner.SkipValue())
          break;
        items.push_back(std::string_view(text).substr(begin, scanner.Position() - begin));
        more = scanner.Expect(',');
      }
      if (more || !scanner.Expect(']'))
        break;
    }
    else
    {
      const size_t begin = scanner.Position();
      if (!scanner.SkipValue())
        break;
      if (name == "TotalRecordCount")
      {
        // The server always counts with a number: anything else is no answer of it.
        Json::Value total;
        std::string ignored;
        if (!reader.Parse(std::string_view(text).substr(begin, scanner.Position() - begin), total,
                          ignored) ||
            !total.isInt())
        {
          errors = "its \"TotalRecordCount\" is no whole number";
          return false;
        }
        totalRecordCount = total.asInt();
      }
    }
    if (scanner.Expect('}'))
      closed = true;
    else if (!scanner.Expect(','))
      break;
  }
  if (!closed || !scanner.AtEnd())
  {
    errors = "the answer is not valid JSON near byte " + std::to_string(scanner.Position());
    return false;
  }
  if (!hasItems)
  {
    errors = "the answer has no \"Items\" list";
    return false;
  }
  return true;
}

bool QueryResult::Item(size_t i, Json::Value& item, std::string& errors) const
{
  return reader.Parse(items[i], item, errors);
}

} // namespace orvane::jellyfin
