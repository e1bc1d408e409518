// SPDX-License-Identifier: GPL-2.0-or-later
#include "recordings/ListItems.h"

#include "jellyfin/QueryResult.h"

#include <stdexcept>
#include <string>

namespace orvane::recordings
{

// Walks the answer with one reused Json::Value and counts only accepted items against the limit,
// so items that keep() turns down do not use it up.
size_t KeepItems(const jellyfin::QueryResult& answer, size_t limit,
                 const std::function<bool(const Json::Value& item)>& keep)
{
  size_t kept = 0;
  Json::Value item;
  std::string errors;
  for (size_t i = 0; i < answer.ItemCount(); ++i)
  {
    // With 5 items, a limit of 2 and the first two kept, this returns 3 at i = 2, before the third
    // is parsed.
    if (kept == limit)
      return answer.ItemCount() - i;
    if (!answer.Item(i, item, errors))
      throw std::runtime_error("a list item that is not valid JSON: " + errors);
    if (keep(item))
      ++kept;
  }
  return 0;
}

} // namespace orvane::recordings
