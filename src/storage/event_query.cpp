/*
 * Turns a parsed SearchQuery into one SELECT on events with its bound values, then runs it. Each
 * clause appends its placeholders and pushes the matching values in the same order, so the text
 * and params must grow together; query_events binds them by position.
 */
#include "storage/event_query.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "storage/event_reader.hpp"
#include "util/helpers.hpp"
#include "util/text.hpp"

namespace tw {

namespace {

// A signed decimal with an optional leading '+' or '-'; -1 for anything
// else (which matches no row, ids and pids being positive).
std::int64_t integer_or_minus_one(std::string_view text) {
    // from_chars takes no leading '+', so it is dropped; a '-' after it is refused, making "+-5"
    // give -1, not -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return -1;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text, overflow and trailing characters ("12a") all give -1.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return -1;
    return value;
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    // Steps by the byte length utf8_char_at reports, so a multi-byte character counts once.
    for (std::size_t i = 0; i < text.size(); i += utf8_char_at(text, i).second) ++count;
    return count;
}

// One FTS5 phrase: the term in double quotes, its own quotes doubled.
std::string fts_phrase(std::string_view term) {
    std::string phrase = "\"";
    for (char c : term) {
        // Doubling inner quotes makes ab"c the phrase "ab""c", read as literal text with no FTS5
        // operators.
        if (c == '"') phrase += '"';
        phrase += c;
    }
    phrase += '"';
    return phrase;
}

void add_filter(EventQuerySql& q, const FieldFilter& filter) {
    const std::string_view column = filter_column(filter.field);
    if (is_integer_field(filter.field)) {
        q.sql += fmt::format(" AND {} {} ?", column, filter.negated ? "!=" : "=");
        q.params.emplace_back(integer_or_minus_one(filter.value));
    } else if (filter.value.find('*') != std::string::npos) {
        // Escaping first keeps a typed '%' or '_' literal; only '*' becomes a wildcard, so "adm*"
        // binds "adm%".
        std::string pattern = escape_like(filter.value);
        std::replace(pattern.begin(), pattern.end(), '*', '%');
        // NOT LIKE on NULL is not true, so rows with no value are kept explicitly.
        q.sql += filter.negated ? fmt::format(R"( AND ({0} IS NULL OR {0} NOT LIKE ? ESCAPE '\'))", column)
                                : fmt::format(R"( AND {} LIKE ? ESCAPE '\')", column);
        q.params.emplace_back(std::move(pattern));
    } else {
        // Whole-value, case-insensitive match; lower() on both sides lets the lower(column)
        // indexes serve it.
        q.sql += filter.negated ? fmt::format(" AND ({0} IS NULL OR lower({0}) != lower(?))", column)
                                : fmt::format(" AND lower({}) = lower(?)", column);
        q.params.emplace_back(filter.value);
    }
}

void add_term(EventQuerySql& q, const std::string& term) {
    // The trigram tokenizer cannot match fewer than three characters, so shorter terms use a
    // substring LIKE instead.
    if (char_count(term) >= 3) {
        q.sql += " AND id IN (SELECT rowid FROM events_fts WHERE events_fts MATCH ?)";
        q.params.emplace_back(fts_phrase(term));
        return;
    }
    q.sql += R"( AND (message LIKE ? ESCAPE '\' OR command_line LIKE ? ESCAPE '\' OR target LIKE ? ESCAPE '\'))";
    const std::string pattern = "%" + escape_like(term) + "%";
    // The same pattern is pushed once for each of the three placeholders.
    for (int i = 0; i < 3; ++i) q.params.emplace_back(pattern);
}

}  // namespace

EventQuerySql build_event_query(const SearchQuery& query) {
    EventQuerySql q;
    // 1=1 lets every later clause begin with AND.
    q.sql = fmt::format("SELECT {} FROM events WHERE 1=1", kEventColumns);
    if (query.since) {
        q.sql += " AND ts >= ?";
        q.params.emplace_back(storage_timestamp(*query.since));
    }
    if (query.until) {
        q.sql += " AND ts <= ?";
        q.params.emplace_back(storage_timestamp(*query.until));
    }
    if (query.min_severity) {
        q.sql += " AND severity >= ?";
        q.params.emplace_back(static_cast<std::int64_t>(*query.min_severity));
    }
    for (const auto& filter : query.filters) add_filter(q, filter);
    for (const auto& term : query.terms) add_term(q, term);
    q.sql += " ORDER BY ts DESC, id DESC LIMIT ?";
    q.params.emplace_back(sql_row_limit(query.limit));
    return q;
}

std::vector<Event> query_events(sql::Db& conn, const SearchQuery& query) {
    const EventQuerySql q = build_event_query(query);
    sql::Statement st = conn.prepare(q.sql);
    int index = 0;
    // Placeholders are 1-based; std::visit chooses the int64 or string bind.
    for (const auto& param : q.params) std::visit([&](const auto& v) { st.bind(++index, v); }, param);
    std::vector<Event> events;
    while (st.step()) events.push_back(event_from_row(st));
    return events;
}

}  // namespace tw
