// SPDX-License-Identifier: GPL-2.0-or-later
#include "CatchupSourceTraits.h"

#include <initializer_list>
#include <string_view>

namespace orvane::catchup
{
namespace
{

bool ContainsAny(const std::string& text, std::initializer_list<const char*> needles)
{
  for (const char* needle : needles)
  {
    if (text.find(needle) != std::string::npos)
      return true;
  }
  return false;
}

// The placeholders of a template: a '{', at least one character, and the last '}' before the
// next '{' (so "{a}b}" is one). One pass: each '{' looks only as far as the next.
int CountPlaceholders(std::string_view source)
{
  int count = 0;
  for (size_t open = source.find('{'); open != std::string_view::npos;)
  {
    const size_t next = source.find('{', open + 1);
    if (source.substr(0, next).find('}', open + 2) != std::string_view::npos)
      ++count;
    open = next;
  }
  return count;
}

} // namespace

CatchupSourceTraits CatchupSourceTraits::Of(const std::string& source, data::CatchupMode mode)
{
  const int placeholders = CountPlaceholders(source);

  CatchupSourceTraits traits;
  traits.supportsTimeshifting =
      placeholders >= 1 &&
      !(placeholders == 1 && source.find("{catchup-id}") != std::string::npos) &&
      mode != data::CATCHUP_VOD;
  traits.terminates =
      ContainsAny(source, {"{duration}", "{duration:", "{lutc}", "{lutc:", "${timestamp}",
                           "${timestamp:", "{utcend}", "{utcend:", "${end}", "${end:"});
  traits.granularitySeconds =
      ContainsAny(source, {"{utc}", "{utc:", "${start}", "${start:", "{S}", "{offset:1}"}) ? 1 : 60;
  return traits;
}

} // namespace orvane::catchup
