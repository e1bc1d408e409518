// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cctype>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace nivra::test
{

// Kodi's reading of "url|name=value&...": the part after the first '|' is split at every '&'
// and each option at its first '='; name and value are URL-decoded, '+' giving a blank and '%'
// with two hex digits that byte. inputstream.adaptive reads its header properties, which have no
// URL before them, the same way.
inline std::vector<std::pair<std::string, std::string>>
HeadersAsKodiReadsThem(const std::string& url)
{
  const auto decode = [](const std::string& text)
  {
    std::string decoded;
    const auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    for (size_t i = 0; i < text.size(); ++i)
    {
      if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2]))
      {
        decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
      }
      else
      {
        decoded += text[i] == '+' ? ' ' : text[i];
      }
    }
    return decoded;
  };
  std::vector<std::pair<std::string, std::string>> headers;
  std::stringstream options(url.substr(url.find('|') + 1));
  for (std::string option; std::getline(options, option, '&');)
  {
    const size_t equals = option.find('=');
    headers.emplace_back(decode(option.substr(0, equals)),
                         equals == std::string::npos ? "" : decode(option.substr(equals + 1)));
  }
  return headers;
}

} // namespace nivra::test
