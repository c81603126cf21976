// Reading stored rows back into the agent's records: `events` rows into
// `Event`. The reader is forgiving about the texts it parses (times, enum
// names, JSON), so one odd row never hides the others, and strict about
// SQL value kinds (a NULL or a number where a text belongs fails the read).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/event.hpp"
#include "storage/sqlite/sqlite_connection.hpp"

namespace tw {

// The columns every event query selects, in the order `event_from_row`
// reads them. `pid`, `process_name` and `command_line` are contained in the
// `process` JSON and `prev_hash` is only of interest to verification.
inline constexpr std::string_view kEventColumns =
    "id, ts, host, category, action, outcome, severity, user, src_ip, session_id, process, target, message, "
    "details, before_sha, after_sha, hash";

// A stored time text (RFC 3339 with any offset) in UTC; a text that does
// not parse gives 1970-01-01T00:00:00Z.
UtcTime stored_time_or_epoch(std::string_view text);

// A stored severity number: 0 or less is info, 4 or more critical.
Severity clamped_severity(std::int64_t value);

// Maps the current row of a statement selecting `kEventColumns`. A value
// of the wrong SQL kind, or a `process` or `details` text nested deeper
// than the stored-JSON limit (stored_json.hpp), fails the read.
Event event_from_row(const sql::Statement& row);

// The event with that row id, or nothing.
std::optional<Event> get_event(sql::Db& conn, std::int64_t id);

// The first `limit` events of a login session, oldest first (time, then
// row id).
std::vector<Event> session_events(sql::Db& conn, std::string_view session_id, std::uint64_t limit);

}  // namespace tw
