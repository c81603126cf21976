// The event search language of the query commands: free words, key=value
// and key!=value field filters, and a minimum severity ("sev>=high").
//
//     user=root sev>=high "svc backup" path=C:\Windows\*
//
// `parse_search_query` turns such a text into a `SearchQuery`; the commands
// then set the time bounds and the row limit, and `query_events` (see
// event_query.hpp) runs it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event.hpp"
#include "util/clock.hpp"

namespace tw {

// The fields a filter can name; each one filters one `events` column.
enum class FilterField : std::uint8_t {
    User = 0,
    SrcIp = 1,
    Action = 2,
    Category = 3,
    SessionId = 4,
    Target = 5,
    Host = 6,
    ProcessName = 7,
    CommandLine = 8,
    Outcome = 9,
    Pid = 10,
    Id = 11,
};

// The `events` column a field filters (a fixed name, never user text).
std::string_view filter_column(FilterField field);
// pid and id compare as integers; the others as texts.
bool is_integer_field(FilterField field);
// The field for a key, compared after ASCII lower-casing ("u", "ip",
// "path", "cmd", ...); nothing for an unknown key.
std::optional<FilterField> filter_field_for_key(std::string_view key);

struct FieldFilter {
    std::string value;  // as typed, quotes removed; may be empty
    bool negated = false;
    FilterField field = FilterField::User;

    bool operator==(const FieldFilter&) const = default;
};

inline constexpr std::uint64_t kDefaultSearchLimit = 200;

struct SearchQuery {
    std::vector<FieldFilter> filters;
    std::vector<std::string> terms;
    std::uint64_t limit = kDefaultSearchLimit;
    std::optional<UtcTime> since;  // inclusive
    std::optional<UtcTime> until;  // inclusive
    std::optional<Severity> min_severity;
};

// The name the query commands know the record by.
using EventQuery = SearchQuery;

// Parses a query text. Errors (tw::Error): "NUL character in query",
// "unterminated quote in query", "unknown severity '{}'", "unknown field
// '{}' (fields: ...)".
SearchQuery parse_search_query(std::string_view text);

// Puts a backslash before every backslash, '%' and '_', for a LIKE whose
// ESCAPE character is one backslash.
std::string escape_like(std::string_view text);

// A row limit as SQLite binds it (a negative LIMIT would mean none).
std::int64_t sql_row_limit(std::uint64_t limit);

}  // namespace tw
