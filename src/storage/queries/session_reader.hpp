// Reading the stored login sessions (`sessions` rows) for the session
// listing, the session report and the reload of open sessions at start-up.
//
// `StoredSession` is the store's own view of a row, without the host
// column; the pipeline keeps its live sessions in a record of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event.hpp"
#include "storage/sqlite/sqlite_connection.hpp"
#include "util/clock.hpp"

namespace tw {

enum class StoredSessionStatus : std::uint8_t { Active = 0, Disconnected = 1, Ended = 2 };

// "active", "disconnected", "ended".
std::string_view stored_session_status_name(StoredSessionStatus s);
// "active" and "disconnected" as named; every other text is ended.
StoredSessionStatus parse_stored_session_status(std::string_view text);

struct StoredSession {
    std::string id;
    std::string user;
    std::string protocol;
    std::optional<std::string> src_ip;
    std::optional<std::uint16_t> src_port;
    std::optional<std::string> auth_method;
    std::optional<std::string> key_fingerprint;
    UtcTime start_ts{};
    std::optional<UtcTime> end_ts;
    UtcTime last_activity{};
    StoredSessionStatus status = StoredSessionStatus::Ended;
    std::optional<std::string> end_reason;
    // The base keys first, then the link keys.
    std::vector<std::string> keys;
    // How many of `keys` are base keys; never more than keys.size().
    std::size_t base_keys = 0;
    std::uint32_t commands = 0;
    std::uint32_t privileged = 0;
    std::uint32_t file_changes = 0;
    std::uint32_t alerts = 0;
    Severity max_severity = Severity::Info;
};

// The columns `session_from_row` reads, in order.
inline constexpr std::string_view kSessionColumns =
    "id, user, protocol, src_ip, src_port, auth_method, key_fingerprint, start_ts, end_ts, last_activity, status, "
    "end_reason, keys, base_keys, commands, privileged, file_changes, alerts, max_severity";

// Maps the current row of a statement selecting `kSessionColumns`. A key
// list that is not a JSON array of texts reads as empty, and the count of
// base keys is clamped to the keys read. A value of the wrong SQL kind, an
// integer outside its field's range, or a key list nested deeper than the
// stored-JSON limit (stored_json.hpp) fails the read.
StoredSession session_from_row(const sql::Statement& row);

// The session with exactly this id (case-sensitive), or nothing.
std::optional<StoredSession> get_session(sql::Db& conn, std::string_view id);

// The sessions, newest start first: with `since`, those that started in
// the window, are still open or ended in it; with `active_only`, those not
// ended; with `user`, those whose user name holds it (ASCII letters
// folded, '%' and '_' taken literally).
std::vector<StoredSession> list_sessions(sql::Db& conn, std::optional<UtcTime> since, bool active_only,
                                         const std::optional<std::string>& user, std::uint64_t limit);

}  // namespace tw
