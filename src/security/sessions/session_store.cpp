/*
 * Writes one login session to the `sessions` table as an insert-or-update keyed on id, and checks
 * whether an id already has a row. upsert_session turns the in-memory record into column values:
 * timestamps through storage_timestamp, keys as a JSON text array, status by name and severity as
 * an int. It then runs the connection's cached upsert statement.
 */
#include "security/sessions/session_store.hpp"

#include "util/timestamp.hpp"

namespace tw {

const std::string_view kUpsertSessionSql =
    "INSERT INTO sessions(host, id, user, protocol, src_ip, src_port, auth_method, key_fingerprint, start_ts, "
    "end_ts, last_activity, status, end_reason, keys, base_keys, commands, privileged, file_changes, alerts, "
    "max_severity) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, "
    "?20)\n"
    "ON CONFLICT(id) DO UPDATE SET\n"
    "    user=excluded.user, protocol=excluded.protocol, src_ip=excluded.src_ip, src_port=excluded.src_port,\n"
    "    auth_method=excluded.auth_method, key_fingerprint=excluded.key_fingerprint,\n"
    "    start_ts=excluded.start_ts, end_ts=excluded.end_ts, last_activity=excluded.last_activity,\n"
    "    status=excluded.status, end_reason=excluded.end_reason, keys=excluded.keys,\n"
    "    base_keys=excluded.base_keys, commands=excluded.commands, privileged=excluded.privileged,\n"
    "    file_changes=excluded.file_changes, alerts=excluded.alerts, max_severity=excluded.max_severity";

// The ?N placeholders in kUpsertSessionSql must stay in the same order as the bind_all arguments,
// so adding a column means changing both together.
void upsert_session(sql::Db& conn, std::string_view host, const LoginSession& s) {
    std::optional<std::string> end_ts;
    if (s.end_ts) end_ts = storage_timestamp(*s.end_ts);
    std::optional<std::int64_t> src_port;
    if (s.src_port) src_port = *s.src_port;
    const std::string keys = dump_json(nlohmann::json(s.keys));

    auto st = conn.cached(kUpsertSessionSql);
    st->bind_all(host, s.id, s.user, s.protocol, s.src_ip, src_port, s.auth_method, s.key_fingerprint,
                 storage_timestamp(s.start_ts), end_ts, storage_timestamp(s.last_activity),
                 stored_session_status_name(s.status), s.end_reason, keys, static_cast<std::int64_t>(s.base_keys),
                 s.commands, s.privileged, s.file_changes, s.alerts, static_cast<int>(s.max_severity));
    st->run();
}

// Backs track_session's StoredSessionId callback, so new_session_id never hands out an id that
// already has a stored row.
bool session_row_exists(sql::Db& conn, std::string_view id) {
    return conn.query_one<std::int64_t>("SELECT 1 FROM sessions WHERE id = ?", id).has_value();
}

}  // namespace tw
