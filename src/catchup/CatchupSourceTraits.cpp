// SPDX-License-Identifier: GPL-2.0-or-later
#include "CatchupSourceTraits.h"

#include <initializer_list>
#include <iterator>
#include <regex>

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

} // namespace

CatchupSourceTraits CatchupSourceTraits::Of(const std::string& source, CatchupMode mode)
{
  static const std::regex placeholder("\\{[^{]+\\}");
  const auto placeholders = std::distance(
      std::sregex_iterator(source.begin(), source.end(), placeholder), std::sregex_iterator());

  CatchupSourceTraits traits;
  traits.supportsTimeshifting =
      placeholders >= 1 &&
      !(placeholders == 1 && source.find("{catchup-id}") != std::string::npos) &&
      mode != CATCHUP_VOD;
  traits.terminates =
      ContainsAny(source, {"{duration}", "{duration:", "{lutc}", "{lutc:", "${timestamp}",
                           "${timestamp:", "{utcend}", "{utcend:", "${end}", "${end:"});
  traits.granularitySeconds =
      ContainsAny(source, {"{utc}", "{utc:", "${start}", "${start:", "{S}", "{offset:1}"}) ? 1 : 60;
  return traits;
}

} // namespace orvane::catchup
