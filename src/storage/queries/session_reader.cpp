/*
 * Reads stored login sessions from the `sessions` table and converts session status to and from
 * its stored text. `session_from_row` maps one row selected with `kSessionColumns`, column by
 * column in that list's order, and both `get_session` and `list_sessions` feed their result rows
 * through it. `list_sessions` builds its SQL from the filters given and binds their placeholders
 * in the same order as it appended them.
 */
#include "storage/queries/session_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "storage/queries/event_reader.hpp"
#include "storage/queries/search_query.hpp"
#include "storage/queries/stored_json.hpp"
#include "util/error.hpp"
#include "util/text.hpp"
#include "util/timestamp.hpp"

namespace tw {

std::string_view stored_session_status_name(StoredSessionStatus s) {
    switch (s) {
        case StoredSessionStatus::Active:
            return "active";
        case StoredSessionStatus::Disconnected:
            return "disconnected";
        case StoredSessionStatus::Ended:
            return "ended";
    }
    // Reached only for a value outside the three enumerators, such as one cast from a stray byte;
    // it reads as "ended", as `parse_stored_session_status` does for unknown text.
    return "ended";
}

StoredSessionStatus parse_stored_session_status(std::string_view text) {
    if (text == "active") return StoredSessionStatus::Active;
    if (text == "disconnected") return StoredSessionStatus::Disconnected;
    // Matching is exact, so "Active" or "ENDED" also falls through to Ended.
    return StoredSessionStatus::Ended;
}

namespace {

// An INTEGER column that must fit the unsigned type T.
template <class T>
T unsigned_column(const sql::Statement& row, int col) {
    const std::int64_t v = row.int64(col);
    // The sign is tested first so the unsigned cast only sees non-negative values; a stored port
    // of 70000 exceeds 65535 and throws.
    if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max())
        throw Error(fmt::format("integer {} out of range at index {}, name {}", v, col, row.column_name(col)));
    return static_cast<T>(v);
}

std::vector<std::string> keys_or_empty(std::string_view text) {
    // With exceptions off, invalid text parses to a discarded value, which is not an array, so
    // unreadable JSON yields an empty list.
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_array()) return {};
    std::vector<std::string> keys;
    keys.reserve(parsed.size());
    for (const auto& key : parsed) {
        // A single non-text element empties the whole list instead of being skipped.
        if (!key.is_string()) return {};
        keys.push_back(key.get<std::string>());
    }
    return keys;
}

}  // namespace

StoredSession session_from_row(const sql::Statement& row) {
    StoredSession s;
    s.id = row.text(0);
    s.user = row.text(1);
    s.protocol = row.text(2);
    s.src_ip = row.opt_text(3);
    // A NULL port stays unset; a non-NULL one must fit 16 bits or the read fails.
    if (!row.is_null(4)) s.src_port = unsigned_column<std::uint16_t>(row, 4);
    s.auth_method = row.opt_text(5);
    s.key_fingerprint = row.opt_text(6);
    s.start_ts = stored_time_or_epoch(row.text_view(7));
    if (!row.is_null(8)) s.end_ts = stored_time_or_epoch(row.text_view(8));
    s.last_activity = stored_time_or_epoch(row.text_view(9));
    s.status = parse_stored_session_status(row.text_view(10));
    s.end_reason = row.opt_text(11);
    // The depth check runs before parsing, so an over-deep key list fails the row instead of
    // reading as empty.
    check_stored_json_depth(row, 12);
    s.keys = keys_or_empty(row.text_view(12));
    // A damaged key list must not leave a count that reaches past it.
    s.base_keys = std::min<std::size_t>(unsigned_column<std::uint64_t>(row, 13), s.keys.size());
    s.commands = unsigned_column<std::uint32_t>(row, 14);
    s.privileged = unsigned_column<std::uint32_t>(row, 15);
    s.file_changes = unsigned_column<std::uint32_t>(row, 16);
    s.alerts = unsigned_column<std::uint32_t>(row, 17);
    s.max_severity = clamped_severity(row.int64(18));
    return s;
}

std::optional<StoredSession> get_session(sql::Db& conn, std::string_view id) {
    // Built once per process; `cached` then keys its prepared statement by this same text.
    static const std::string sql = fmt::format("SELECT {} FROM sessions WHERE id = ?", kSessionColumns);
    auto st = conn.cached(sql);
    st->bind_all(id);
    if (!st->step()) return std::nullopt;
    return session_from_row(*st);
}

std::vector<StoredSession> list_sessions(sql::Db& conn, std::optional<UtcTime> since, bool active_only,
                                         const std::optional<std::string>& user, std::uint64_t limit) {
    std::string sql = fmt::format("SELECT {} FROM sessions WHERE 1=1", kSessionColumns);
    // Both placeholders get the same cutoff; `end_ts IS NULL` keeps open sessions however long ago
    // they started.
    if (since) sql += " AND (start_ts >= ? OR end_ts IS NULL OR end_ts >= ?)";
    if (active_only) sql += " AND status != 'ended'";
    if (user) sql += R"( AND lower(user) LIKE ? ESCAPE '\')";
    sql += " ORDER BY start_ts DESC LIMIT ?";

    sql::Statement st = conn.prepare(sql);
    // Placeholders are numbered in the order their clauses were appended: with `since` and `user`,
    // the two cutoffs take 1 and 2, the pattern 3, and the limit 4.
    int index = 0;
    if (since) {
        const std::string since_text = storage_timestamp(*since);
        st.bind(++index, since_text);
        st.bind(++index, since_text);
    }
    // The lowered name is wrapped in '%' for a substring match against `lower(user)`; the LIKE
    // clause declares backslash as its escape character.
    if (user) st.bind(++index, "%" + escape_like(ascii_lower(*user)) + "%");
    st.bind(++index, sql_row_limit(limit));

    std::vector<StoredSession> sessions;
    while (st.step()) sessions.push_back(session_from_row(st));
    return sessions;
}

}  // namespace tw
