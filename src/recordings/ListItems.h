// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <json/json.h>

#include <cstddef>
#include <functional>

namespace orvane::jellyfin
{
class QueryResult;
} // namespace orvane::jellyfin

namespace orvane::recordings
{

// What the lists keep at most. No server holds as many (a recording a day for fifty years is
// 18,000), so a longer answer is a broken or hostile one, and the add-on's memory stays bounded
// by the caps, not by how many small items fit into an answer's bytes.
constexpr size_t RECORDINGS_LIMIT = 20000;
constexpr size_t TIMERS_LIMIT = 10000;
constexpr size_t SERIES_TIMERS_LIMIT = 2000;
// Items of a list that get a debug line each.
constexpr size_t LOGGED_ITEMS = 100;

// Hands the items of a list answer to keep() one at a time, each parsed only when its turn
// comes, until keep() took limit of them (it answers whether it took the item). An item that is
// not valid JSON throws, so that the list fails to load as a whole and the previous one stays.
// Answers how many items were left out for the limit.
size_t KeepItems(const jellyfin::QueryResult& answer, size_t limit,
                 const std::function<bool(const Json::Value& item)>& keep);

} // namespace orvane::recordings
