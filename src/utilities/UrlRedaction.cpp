// SPDX-License-Identifier: GPL-2.0-or-later
// The log redaction of URLs. It runs on text from the server and the playlist inside log-call
// arguments, also when debug logging is off, so it is a plain scan: linear in the text, with no
// recursion, whatever the text holds.
#include "WebUtils.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace orvane::utilities
{
namespace
{

constexpr std::string_view SCHEME_END = "://";
constexpr std::string_view MASK = "REDACTED";
// Where a parameter may start, in a query, a fragment, path parameters or Kodi's header suffix.
constexpr std::string_view PARAMETER_SEPARATORS = "?&;#|";
// Where a secret value ends. '?' may be part of a value.
constexpr std::string_view VALUE_END = "&;#|";

// Parameter and header names that carry credentials, lower-case, without '-' and '_'.
constexpr std::array<std::string_view, 12> SECRET_NAMES = {
    "apikey",   "token",  "accesstoken", "xembytoken",    "xmediabrowsertoken", "secret",
    "password", "passwd", "pwd",         "authorization", "xembyauthorization", "refreshtoken"};

int HexValue(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

char LowerAscii(char c)
{
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The name percent-decoded, lower-cased and without '-' and '_', so that "API%5FKey", "api-key"
// and "ApiKey" compare equal.
std::string NormalisedName(std::string_view name)
{
  std::string normalised;
  normalised.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i)
  {
    char c = name[i];
    if (c == '%' && i + 2 < name.size() && HexValue(name[i + 1]) >= 0 && HexValue(name[i + 2]) >= 0)
    {
      c = static_cast<char>(HexValue(name[i + 1]) * 16 + HexValue(name[i + 2]));
      i += 2;
    }
    if (c != '-' && c != '_')
      normalised += LowerAscii(c);
  }
  return normalised;
}

bool IsSecretName(std::string_view name)
{
  // Longer names are no credential names; the bound keeps the decoding of a huge name away.
  if (name.empty() || name.size() > 64)
    return false;
  const std::string normalised = NormalisedName(name);
  return std::find(SECRET_NAMES.begin(), SECRET_NAMES.end(), normalised) != SECRET_NAMES.end();
}

bool IsSchemeCharacter(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// Digits only (an empty port counts): what may follow the last ':' of a host.
bool IsPort(std::string_view text)
{
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The end of the user information of the authority that starts at start (just after "://") in
// text, or npos when it has none. Without a password it ends at the authority's last '@'. A
// password (after a ':' that no port follows) may hold '@', '/', '?' and '#': the user
// information then runs to the last '@' before Kodi's header suffix '|', which may mask a path
// too but never leaves a part of the password. text ends where the next URL starts, which
// keeps the scan over a text full of URLs linear.
size_t UserInformationEnd(std::string_view text, size_t start)
{
  const size_t authorityEnd = std::min(text.find_first_of("/?#|", start), text.size());
  const std::string_view authority = text.substr(start, authorityEnd - start);
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos && authority.substr(0, at).find(':') == std::string_view::npos)
    return start + at;

  if (at == std::string_view::npos)
  {
    // An IPv6 literal's colons are no password separator.
    const size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos || authority.find(']', colon) != std::string_view::npos ||
        IsPort(authority.substr(colon + 1)))
      return std::string_view::npos;
  }
  const std::string_view beforeHeaders = text.substr(start, text.find('|', start) - start);
  const size_t lastAt = beforeHeaders.rfind('@');
  return lastAt == std::string_view::npos ? std::string_view::npos : start + lastAt;
}

// Where the parameter name after the next separator at or after from begins; npos without one.
size_t NextNameBegin(std::string_view text, size_t from)
{
  const size_t separator = text.find_first_of(PARAMETER_SEPARATORS, from);
  return separator == std::string_view::npos ? separator : separator + 1;
}

// Appends text[from, end of text) to out, masking the values of parameters with a secret name.
// A parameter follows a separator, or starts the text: Kodi's header options logged on their own
// ("Authorization=...").
void AppendMaskingSecrets(std::string_view text, size_t from, std::string& out)
{
  size_t copied = from;
  size_t nameBegin = from == 0 ? 0 : NextNameBegin(text, from);
  while (nameBegin != std::string_view::npos)
  {
    const size_t nameEnd = text.find_first_of("=?&;#|/", nameBegin);
    if (nameEnd != std::string_view::npos && text[nameEnd] == '=' &&
        IsSecretName(text.substr(nameBegin, nameEnd - nameBegin)))
    {
      out.append(text.substr(copied, nameEnd + 1 - copied));
      out += MASK;
      const size_t valueEnd = text.find_first_of(VALUE_END, nameEnd + 1);
      copied = std::min(valueEnd, text.size());
      nameBegin = valueEnd == std::string_view::npos ? valueEnd : valueEnd + 1;
    }
    else
    {
      nameBegin = NextNameBegin(text, nameBegin);
    }
  }
  out.append(text.substr(copied));
}

bool IsDigit(char c)
{
  return c >= '0' && c <= '9';
}

bool IsAsciiAlphanumeric(char c)
{
  return IsDigit(c) || (LowerAscii(c) >= 'a' && LowerAscii(c) <= 'z');
}

// An IPTV provider's stream id: digits, and an extension ("1234", "1234.ts").
bool IsStreamId(std::string_view segment)
{
  const std::string_view id = segment.substr(0, segment.find('.'));
  const std::string_view extension = segment.substr(id.size());
  return !id.empty() && std::all_of(id.begin(), id.end(), IsDigit) &&
         (extension.empty() ||
          std::all_of(extension.begin() + 1, extension.end(), IsAsciiAlphanumeric));
}

// The path segments that carry an IPTV provider's account, of the URL whose host starts at
// hostBegin in text (text ends where the next URL starts): the user name and password of
// "/live/USER/PASS/1234.ts", "/movie/...", "/series/...", "/timeshift/USER/PASS/120/...", and of
// "/USER/PASS/1234" with a stream id. Empty when the path has no such shape.
struct PathAccount
{
  std::string_view user;
  std::string_view password;
};

PathAccount PathAccountOf(std::string_view text, size_t hostBegin)
{
  constexpr std::array<std::string_view, 4> ACCOUNT_ROOTS = {"live", "movie", "series",
                                                             "timeshift"};
  const size_t pathBegin = text.find_first_of("/?#|", hostBegin);
  if (pathBegin == std::string_view::npos || text[pathBegin] != '/')
    return {};
  const size_t pathEnd = std::min(text.find_first_of("?#|; \t\r\n\"'", pathBegin), text.size());
  const std::string_view path = text.substr(pathBegin + 1, pathEnd - pathBegin - 1);

  // The first four segments, and whether more follow.
  std::array<std::string_view, 4> segments;
  size_t count = 0;
  size_t segmentBegin = 0;
  while (count < segments.size() && segmentBegin <= path.size())
  {
    const size_t slash = std::min(path.find('/', segmentBegin), path.size());
    segments[count++] = path.substr(segmentBegin, slash - segmentBegin);
    segmentBegin = slash + 1;
  }
  const bool more = segmentBegin <= path.size();

  PathAccount account;
  if (count == 4 &&
      std::find(ACCOUNT_ROOTS.begin(), ACCOUNT_ROOTS.end(), segments[0]) != ACCOUNT_ROOTS.end())
    account = {segments[1], segments[2]};
  else if (count == 3 && !more && IsStreamId(segments[2]))
    account = {segments[0], segments[1]};
  if (account.user.empty() || account.password.empty())
    return {};
  return account;
}

} // namespace

std::string WebUtils::RedactUrl(const std::string& url)
{
  const std::string_view text = url;
  std::string redacted;
  redacted.reserve(text.size());

  // text[copied, begin) with its secret parameters masked, then replacement for text[begin, end).
  size_t copied = 0;
  const auto mask = [&](size_t begin, size_t end, std::string_view replacement)
  {
    AppendMaskingSecrets(text.substr(0, begin), copied, redacted);
    redacted += replacement;
    copied = end;
  };

  // Each URL in the text reaches from its "://" to the next one: its user information and the
  // account in its path are masked, then its parameters up to the next URL's user information.
  for (size_t scheme = text.find(SCHEME_END); scheme != std::string_view::npos;)
  {
    const size_t start = scheme + SCHEME_END.size();
    const size_t next = text.find(SCHEME_END, start);
    const std::string_view untilNext = text.substr(0, next);
    if (scheme > 0 && IsSchemeCharacter(text[scheme - 1]))
    {
      const size_t userEnd = UserInformationEnd(untilNext, start);
      if (userEnd != std::string_view::npos)
      {
        const bool hasPassword =
            untilNext.substr(start, userEnd - start).find(':') != std::string_view::npos;
        mask(start, userEnd, hasPassword ? "USERNAME:PASSWORD" : "USERNAME");
      }
      const PathAccount account =
          PathAccountOf(untilNext, userEnd == std::string_view::npos ? start : userEnd + 1);
      if (!account.user.empty())
      {
        const auto offset = [&text](std::string_view part)
        { return static_cast<size_t>(part.data() - text.data()); };
        mask(offset(account.user), offset(account.user) + account.user.size(), "USERNAME");
        mask(offset(account.password), offset(account.password) + account.password.size(),
             "PASSWORD");
      }
    }
    scheme = next;
  }
  AppendMaskingSecrets(text, copied, redacted);
  return redacted;
}

} // namespace orvane::utilities
