// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <charconv>
#include <climits>
#include <string_view>

namespace orvane::utilities
{

// The leading decimal integer of text, read as atoi reads it (blanks, an optional sign, the
// digits up to the first other character; 0 without digits) but checked: a number beyond the
// int range gives INT_MAX or INT_MIN instead of undefined behaviour.
inline int LeadingInteger(std::string_view text)
{
  size_t at = text.find_first_not_of(" \t\n\v\f\r");
  if (at == std::string_view::npos)
    return 0;
  const bool negative = text[at] == '-';
  if (text[at] == '-' || text[at] == '+')
    ++at;
  unsigned long long magnitude = 0;
  const char* const digits = text.data() + at;
  const auto [end, error] = std::from_chars(digits, text.data() + text.size(), magnitude);
  if (end == digits)
    return 0;
  const unsigned long long limit = negative ? 1ULL + INT_MAX : INT_MAX;
  if (error == std::errc::result_out_of_range || magnitude > limit)
    return negative ? INT_MIN : INT_MAX;
  return negative ? static_cast<int>(-static_cast<long long>(magnitude))
                  : static_cast<int>(magnitude);
}

} // namespace orvane::utilities
