// Running a parsed event search: the SQL built from a `SearchQuery`.
//
// Every value of the query is a bound parameter and every column name
// comes from the fixed field table, so nothing typed by a user ever
// becomes part of the statement's text. Words of three or more characters
// are answered from the trigram full-text index, shorter ones with LIKE.
//
// Field filters compare `lower(column)`, which the schema's expression
// indexes answer. A wildcard filter on a column of the trigram index
// (`path=*...*`, `cmd=*...*`) is narrowed by the index as well: its runs
// of three or more characters are phrases of that column, and its LIKE
// then decides among the rows they find. For full-text words and such
// filters the search first counts each one's matches, stopping at a cap:
// the rarest one's few matches drive the search; when every word is
// common, the rows are walked newest first instead and the walk stops at
// the limit. Every plan returns exactly the rows, and in the order, of the
// statement `build_event_query` gives.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/event.hpp"
#include "storage/queries/search_query.hpp"
#include "storage/sqlite/sqlite_connection.hpp"

namespace tw {

using SqlParam = std::variant<std::int64_t, std::string>;

struct EventQuerySql {
    std::string sql;
    std::vector<SqlParam> params;  // bound to ?1, ?2, ... in order
};

// The statement and its parameters for a query (newest first), every
// full-text word written as `id IN (its matches)` and every filter as its
// comparison alone.
EventQuerySql build_event_query(const SearchQuery& query);

// How `query_events` picks its plan. The defaults suit stores of any size;
// tests set extremes to force each plan.
struct EventQueryPlan {
    // A word with at least this many matches is common. Below it, sorting
    // all matches by time costs a few milliseconds at most.
    std::uint64_t common_term_matches = 2000;
    // See FullTextMembership: how many matches the walk reads ahead at most
    // rather than looking a row up on its own.
    std::uint64_t pull_budget = 64;
};

// The matching events, newest first (time, then row id, descending), at
// most `query.limit` of them.
std::vector<Event> query_events(sql::Db& conn, const SearchQuery& query, const EventQueryPlan& plan = {});

}  // namespace tw
