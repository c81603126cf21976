// Running a parsed event search: the SQL built from a `SearchQuery`.
//
// Every value of the query is a bound parameter and every column name
// comes from the fixed field table, so nothing typed by a user ever
// becomes part of the statement's text. Words of three or more characters
// are answered from the trigram full-text index, shorter ones with LIKE.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/event.hpp"
#include "storage/search_query.hpp"
#include "storage/sqlite_connection.hpp"

namespace tw {

using SqlParam = std::variant<std::int64_t, std::string>;

struct EventQuerySql {
    std::string sql;
    std::vector<SqlParam> params;  // bound to ?1, ?2, ... in order
};

// The statement and its parameters for a query (newest first).
EventQuerySql build_event_query(const SearchQuery& query);

// The matching events, newest first (time, then row id, descending), at
// most `query.limit` of them.
std::vector<Event> query_events(sql::Db& conn, const SearchQuery& query);

}  // namespace tw
