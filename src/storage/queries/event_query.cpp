#include "storage/queries/event_query.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <optional>

#include "storage/queries/event_reader.hpp"
#include "storage/queries/full_text_membership.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"
#include "util/text.hpp"
#include "util/timestamp.hpp"

namespace tw {

namespace {

// A signed decimal with an optional leading '+' or '-'; -1 for anything
// else (which matches no row, ids and pids being positive).
std::int64_t integer_or_minus_one(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return -1;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return -1;
    return value;
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += utf8_char_at(text, i).second) ++count;
    return count;
}

// One FTS5 phrase: the term in double quotes, its own quotes doubled.
std::string fts_phrase(std::string_view term) {
    std::string phrase = "\"";
    for (char c : term) {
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
        std::string pattern = escape_like(filter.value);
        std::replace(pattern.begin(), pattern.end(), '*', '%');
        q.sql += filter.negated ? fmt::format(R"( AND ({0} IS NULL OR {0} NOT LIKE ? ESCAPE '\'))", column)
                                : fmt::format(R"( AND {} LIKE ? ESCAPE '\')", column);
        q.params.emplace_back(std::move(pattern));
    } else {
        q.sql += filter.negated ? fmt::format(" AND ({0} IS NULL OR lower({0}) != lower(?))", column)
                                : fmt::format(" AND lower({}) = lower(?)", column);
        q.params.emplace_back(filter.value);
    }
}

// How a full-text word appears in a statement.
enum class TermClause {
    InList,   // id IN (its matches): the matches can drive the search
    Filter,   // the same set, collected once, only as a filter
    Exists,   // a look-up per row that the rest of the search yields
    Omitted,  // checked outside SQL (the time-index walk)
};

std::string_view term_clause_sql(TermClause clause) {
    switch (clause) {
        case TermClause::InList:
            return " AND id IN (SELECT rowid FROM events_fts WHERE events_fts MATCH ?)";
        case TermClause::Filter:
            return " AND +id IN (SELECT rowid FROM events_fts WHERE events_fts MATCH ?)";
        case TermClause::Exists:
            return " AND EXISTS (SELECT 1 FROM events_fts WHERE events_fts MATCH ? AND rowid = events.id)";
        case TermClause::Omitted:
            break;
    }
    return {};
}

bool is_full_text_term(const std::string& term) { return char_count(term) >= 3; }

void add_term(EventQuerySql& q, const std::string& term, TermClause clause) {
    if (is_full_text_term(term)) {
        if (clause == TermClause::Omitted) return;
        q.sql += term_clause_sql(clause);
        q.params.emplace_back(fts_phrase(term));
        return;
    }
    q.sql += R"( AND (message LIKE ? ESCAPE '\' OR command_line LIKE ? ESCAPE '\' OR target LIKE ? ESCAPE '\'))";
    const std::string pattern = "%" + escape_like(term) + "%";
    for (int i = 0; i < 3; ++i) q.params.emplace_back(pattern);
}

// The query's statement selecting `columns`, newest first. `clauses` says
// how each full-text word is written (indexed like `query.terms`).
EventQuerySql build_query(const SearchQuery& query, std::string_view columns, const std::vector<TermClause>& clauses,
                          bool with_limit) {
    EventQuerySql q;
    q.sql = fmt::format("SELECT {} FROM events WHERE 1=1", columns);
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
    for (std::size_t i = 0; i < query.terms.size(); ++i) add_term(q, query.terms[i], clauses[i]);
    q.sql += " ORDER BY ts DESC, id DESC";
    if (with_limit) {
        q.sql += " LIMIT ?";
        q.params.emplace_back(sql_row_limit(query.limit));
    }
    return q;
}

sql::Statement prepared(sql::Db& conn, const EventQuerySql& q) {
    sql::Statement st = conn.prepare(q.sql);
    int index = 0;
    for (const auto& param : q.params) std::visit([&](const auto& v) { st.bind(++index, v); }, param);
    return st;
}

std::vector<Event> run_query(sql::Db& conn, const EventQuerySql& q) {
    sql::Statement st = prepared(conn, q);
    std::vector<Event> events;
    while (st.step()) events.push_back(event_from_row(st));
    return events;
}

// The number of a phrase's matches, counted no further than `cap`.
std::uint64_t capped_match_count(sql::Db& conn, const std::string& phrase, std::uint64_t cap) {
    const auto count = conn.query_one<std::int64_t>(
        "SELECT count(*) FROM (SELECT 1 FROM events_fts WHERE events_fts MATCH ? LIMIT ?)", phrase, sql_row_limit(cap));
    return static_cast<std::uint64_t>(count.value_or(0));
}

// Every full-text word is common: walk the rows that pass the other
// conditions newest first (through the time index, or the index of a field
// filter) and keep those that match every word, until the limit is reached.
std::vector<Event> walk_newest_first(sql::Db& conn, const SearchQuery& query, const std::vector<std::size_t>& words,
                                     const EventQueryPlan& plan) {
    const auto limit = static_cast<std::uint64_t>(sql_row_limit(query.limit));
    std::vector<Event> events;
    if (limit == 0) return events;
    std::deque<FullTextMembership> matches;
    for (std::size_t i : words) matches.emplace_back(conn, fts_phrase(query.terms[i]), plan.pull_budget);
    sql::Statement walk =
        prepared(conn, build_query(query, "id", std::vector<TermClause>(query.terms.size(), TermClause::Omitted), false));
    while (events.size() < limit && walk.step()) {
        const std::int64_t id = walk.int64(0);
        if (!std::all_of(matches.begin(), matches.end(), [&](auto& m) { return m.contains(id); })) continue;
        if (auto event = get_event(conn, id)) events.push_back(std::move(*event));
    }
    return events;
}

std::vector<Event> run_plan(sql::Db& conn, const SearchQuery& query, const EventQueryPlan& plan) {
    std::vector<std::size_t> words;
    for (std::size_t i = 0; i < query.terms.size(); ++i)
        if (is_full_text_term(query.terms[i])) words.push_back(i);
    if (words.empty()) return run_query(conn, build_event_query(query));

    std::vector<std::uint64_t> counts(query.terms.size());
    std::size_t rarest = words.front();
    for (std::size_t i : words) {
        counts[i] = capped_match_count(conn, fts_phrase(query.terms[i]), plan.common_term_matches);
        if (counts[i] < counts[rarest]) rarest = i;
    }
    if (counts[rarest] >= plan.common_term_matches) return walk_newest_first(conn, query, words, plan);

    // The rarest word's matches drive the search; other rare words are
    // collected once as filters, common ones looked up for the rows left.
    std::vector<TermClause> clauses(query.terms.size(), TermClause::Omitted);
    for (std::size_t i : words) {
        if (i == rarest)
            clauses[i] = TermClause::InList;
        else
            clauses[i] = counts[i] < plan.common_term_matches ? TermClause::Filter : TermClause::Exists;
    }
    return run_query(conn, build_query(query, kEventColumns, clauses, true));
}

}  // namespace

EventQuerySql build_event_query(const SearchQuery& query) {
    return build_query(query, kEventColumns, std::vector<TermClause>(query.terms.size(), TermClause::InList), true);
}

std::vector<Event> query_events(sql::Db& conn, const SearchQuery& query, const EventQueryPlan& plan) {
    // The match counts, the walk and the rows it finds come from one
    // snapshot, so a batch committed meanwhile cannot slip in between.
    std::optional<sql::Transaction> snapshot;
    if (!conn.in_transaction()) snapshot.emplace(conn, sql::Transaction::Kind::Deferred);
    std::vector<Event> events = run_plan(conn, query, plan);
    if (snapshot) snapshot->commit();
    return events;
}

}  // namespace tw
