/*
 * Turns rows of the events table back into Event records, putting defaults in place of texts that
 * do not parse and letting the statement accessors fail on values of the wrong SQL kind.
 * event_from_row reads the columns by position, in the order of kEventColumns. get_event and
 * session_events build their statements from that same column list and pass each row to it, so the
 * column string and the indexes here must change together.
 */
#include "storage/queries/event_reader.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "storage/agent_state.hpp"
#include "storage/queries/search_query.hpp"
#include "storage/queries/stored_json.hpp"

namespace tw {

// A time text that does not parse becomes the default UtcTime instead of throwing, so one bad row
// never fails the whole read.
UtcTime stored_time_or_epoch(std::string_view text) { return parse_rfc3339(text).value_or(UtcTime{}); }

Severity clamped_severity(std::int64_t value) {
    // Numbers outside the enum clamp to its ends: for example, -3 reads as 0 (info) and 9 as
    // Critical.
    return static_cast<Severity>(std::clamp<std::int64_t>(value, 0, static_cast<std::int64_t>(Severity::Critical)));
}

namespace {

std::optional<ProcessInfo> process_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // Any exception from from_json gives no process, so a malformed process text drops only that
    // field.
    try {
        return ProcessInfo::from_json(*text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

nlohmann::json details_or_null(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    // With exceptions off, malformed JSON comes back as a discarded value, which is mapped to null
    // below.
    nlohmann::json parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return nullptr;
    return parsed;
}

}  // namespace

Event event_from_row(const sql::Statement& row) {
    Event e;
    e.id = row.int64(0);
    e.ts = stored_time_or_epoch(row.text_view(1));
    e.host = row.text(2);
    // A category name that does not parse falls back to Agent.
    e.category = parse_category(row.text_view(3)).value_or(Category::Agent);
    e.action = row.text(4);
    e.outcome = parse_outcome(row.text_view(5));
    e.severity = clamped_severity(row.int64(6));
    e.user = row.opt_text(7);
    e.src_ip = row.opt_text(8);
    e.session_id = row.opt_text(9);
    // The depth check runs before the forgiving parse below, so a text nested past the limit fails
    // the read instead of quietly becoming nothing.
    check_stored_json_depth(row, 10);
    e.process = process_or_none(row.opt_text(10));
    e.target = row.opt_text(11);
    e.message = row.text(12);
    check_stored_json_depth(row, 13);
    e.details = details_or_null(row.opt_text(13));
    e.before_sha = row.opt_text(14);
    e.after_sha = row.opt_text(15);
    e.hash = row.opt_text(16);
    return e;
}

std::optional<Event> get_event(sql::Db& conn, std::int64_t id) {
    // The statement text is formatted only once, in a function-local static.
    static const std::string sql = fmt::format("SELECT {} FROM events WHERE id = ?", kEventColumns);
    auto st = conn.cached(sql);
    st->bind_all(id);
    if (!st->step()) return std::nullopt;
    return event_from_row(*st);
}

std::vector<Event> session_events(sql::Db& conn, std::string_view session_id, std::uint64_t limit) {
    static const std::string sql =
        fmt::format("SELECT {} FROM events WHERE session_id = ? ORDER BY ts ASC, id ASC LIMIT ?", kEventColumns);
    sql::Statement st = conn.prepare(sql);
    st.bind_all(session_id, sql_row_limit(limit));
    // Room for them all at once: a long session holds thousands of large
    // records, and growing the list step by step moves every one of them
    // again and again into freshly mapped memory. The count (from the
    // session index alone) is only a hint: rows committed meanwhile are
    // simply appended.
    const std::int64_t count =
        conn.query_one<std::int64_t>("SELECT COUNT(*) FROM events WHERE session_id = ?", session_id).value_or(0);
    std::vector<Event> events;
    // The count is clamped to 0 and to the row limit, so a stale or large count never reserves
    // more than the LIMIT can return.
    events.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, sql_row_limit(limit))));
    while (st.step()) events.push_back(event_from_row(st));
    return events;
}

}  // namespace tw
