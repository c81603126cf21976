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

// How a full-text condition appears in a statement.
enum class TermClause {
    Drives,   // its matches are read first and each row looked up by id
    InList,   // id IN (its matches): the matches can drive the search
    Filter,   // the same set, collected once, only as a filter
    Exists,   // a look-up per row that the rest of the search yields
    Omitted,  // not written: checked outside SQL (the time-index walk), or
              // implied by the filter it was taken from
};

std::string_view term_clause_sql(TermClause clause) {
    switch (clause) {
        case TermClause::Drives:
            break;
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

// The columns of the full-text table that a field filter can narrow.
std::optional<std::string_view> full_text_column(FilterField field) {
    switch (field) {
        case FilterField::Target: return "target";
        case FilterField::CommandLine: return "command_line";
        default: return std::nullopt;
    }
}

// The full-text condition that every row a wildcard filter matches also
// matches: each run of three or more characters between the stars as a
// phrase of the filter's column. LIKE folds ASCII letters only and the
// trigram index folds every letter, so the index finds at least the rows
// the filter keeps; the filter's LIKE stays in the statement and decides.
// None for a negated filter, one without a star, or one whose runs are
// all shorter than three characters (or not valid UTF-8, where the two
// might read characters differently).
std::optional<std::string> wildcard_filter_match(const FieldFilter& filter) {
    const auto column = full_text_column(filter.field);
    if (!column || filter.negated || filter.value.find('*') == std::string::npos) return std::nullopt;
    if (!is_valid_utf8(filter.value) || filter.value.find('\0') != std::string::npos) return std::nullopt;
    std::string match;
    std::size_t start = 0;
    while (start <= filter.value.size()) {
        std::size_t end = filter.value.find('*', start);
        if (end == std::string::npos) end = filter.value.size();
        const std::string piece = filter.value.substr(start, end - start);
        if (is_full_text_term(piece)) {
            if (!match.empty()) match += " AND ";
            match += fmt::format("{} : {}", *column, fts_phrase(piece));
        }
        start = end + 1;
    }
    if (match.empty()) return std::nullopt;
    return match;
}

// A condition on the full-text table: a word of three or more characters
// (the row must match it), or the narrowing of a wildcard filter (implied
// by the filter, so it may be left out).
struct FullTextCondition {
    std::string match;  // the MATCH parameter
    bool from_filter;
    std::size_t index;  // of the filter or the term
};

// The query's full-text conditions in statement order: the filters'
// first, then the words.
std::vector<FullTextCondition> full_text_conditions(const SearchQuery& query) {
    std::vector<FullTextCondition> conditions;
    for (std::size_t i = 0; i < query.filters.size(); ++i)
        if (auto match = wildcard_filter_match(query.filters[i]))
            conditions.push_back(FullTextCondition{std::move(*match), true, i});
    for (std::size_t i = 0; i < query.terms.size(); ++i)
        if (is_full_text_term(query.terms[i]))
            conditions.push_back(FullTextCondition{fts_phrase(query.terms[i]), false, i});
    return conditions;
}

void add_condition(EventQuerySql& q, const FullTextCondition& condition, TermClause clause) {
    if (clause == TermClause::Omitted || clause == TermClause::Drives) return;
    q.sql += term_clause_sql(clause);
    q.params.emplace_back(condition.match);
}

void add_short_term(EventQuerySql& q, const std::string& term) {
    q.sql += R"( AND (message LIKE ? ESCAPE '\' OR command_line LIKE ? ESCAPE '\' OR target LIKE ? ESCAPE '\'))";
    const std::string pattern = "%" + escape_like(term) + "%";
    for (int i = 0; i < 3; ++i) q.params.emplace_back(pattern);
}

// The query's statement selecting `columns`, newest first. `clauses` says
// how each full-text condition is written (indexed like `conditions`).
EventQuerySql build_query(const SearchQuery& query, std::string_view columns,
                          const std::vector<FullTextCondition>& conditions, const std::vector<TermClause>& clauses,
                          bool with_limit) {
    EventQuerySql q;
    const auto driver = std::find(clauses.begin(), clauses.end(), TermClause::Drives);
    if (driver == clauses.end()) {
        q.sql = fmt::format("SELECT {} FROM events WHERE 1=1", columns);
    } else {
        // CROSS JOIN keeps SQLite from walking an index of another
        // condition instead (it does not know how few the matches are).
        q.sql = fmt::format(
            "SELECT {} FROM (SELECT rowid AS match_id FROM events_fts WHERE events_fts MATCH ?) AS matched "
            "CROSS JOIN events ON events.id = matched.match_id WHERE 1=1",
            columns);
        q.params.emplace_back(conditions[static_cast<std::size_t>(driver - clauses.begin())].match);
    }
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
    std::size_t next = 0;
    for (std::size_t i = 0; i < query.filters.size(); ++i) {
        add_filter(q, query.filters[i]);
        if (next < conditions.size() && conditions[next].from_filter && conditions[next].index == i) {
            add_condition(q, conditions[next], clauses[next]);
            ++next;
        }
    }
    for (std::size_t i = 0; i < query.terms.size(); ++i) {
        if (next < conditions.size() && !conditions[next].from_filter && conditions[next].index == i) {
            add_condition(q, conditions[next], clauses[next]);
            ++next;
        } else {
            add_short_term(q, query.terms[i]);
        }
    }
    q.sql += " ORDER BY ts DESC, id DESC";
    if (with_limit) {
        q.sql += " LIMIT ?";
        q.params.emplace_back(sql_row_limit(query.limit));
    }
    return q;
}

// The statement as written plainly: words as `id IN (their matches)`,
// filters by their LIKE alone.
std::vector<TermClause> plain_clauses(const std::vector<FullTextCondition>& conditions) {
    std::vector<TermClause> clauses;
    for (const auto& c : conditions) clauses.push_back(c.from_filter ? TermClause::Omitted : TermClause::InList);
    return clauses;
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

// Every full-text condition is common: walk the rows that pass the other
// conditions newest first (through the time index, or the index of a field
// filter) and keep those that match every word, until the limit is reached.
// A filter's own condition needs no look-up: its LIKE is in the walk.
std::vector<Event> walk_newest_first(sql::Db& conn, const SearchQuery& query,
                                     const std::vector<FullTextCondition>& conditions, const EventQueryPlan& plan) {
    const auto limit = static_cast<std::uint64_t>(sql_row_limit(query.limit));
    std::vector<Event> events;
    if (limit == 0) return events;
    std::deque<FullTextMembership> matches;
    for (const auto& c : conditions)
        if (!c.from_filter) matches.emplace_back(conn, c.match, plan.pull_budget);
    sql::Statement walk = prepared(
        conn, build_query(query, "id", conditions, std::vector<TermClause>(conditions.size(), TermClause::Omitted), false));
    while (events.size() < limit && walk.step()) {
        const std::int64_t id = walk.int64(0);
        if (!std::all_of(matches.begin(), matches.end(), [&](auto& m) { return m.contains(id); })) continue;
        if (auto event = get_event(conn, id)) events.push_back(std::move(*event));
    }
    return events;
}

std::vector<Event> run_plan(sql::Db& conn, const SearchQuery& query, const EventQueryPlan& plan) {
    const std::vector<FullTextCondition> conditions = full_text_conditions(query);
    if (conditions.empty()) return run_query(conn, build_event_query(query));

    std::vector<std::uint64_t> counts(conditions.size());
    std::size_t rarest = 0;
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        counts[i] = capped_match_count(conn, conditions[i].match, plan.common_term_matches);
        if (counts[i] < counts[rarest]) rarest = i;
    }
    if (counts[rarest] >= plan.common_term_matches) {
        const bool words = std::any_of(conditions.begin(), conditions.end(), [](auto& c) { return !c.from_filter; });
        if (!words) return run_query(conn, build_event_query(query));
        return walk_newest_first(conn, query, conditions, plan);
    }

    // The rarest condition's matches drive the search (at most a few
    // thousand rows to look up and sort); other rare words are
    // collected once as filters, common ones looked up for the rows left;
    // the other filters' conditions are implied by their LIKE.
    std::vector<TermClause> clauses(conditions.size(), TermClause::Omitted);
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        if (i == rarest)
            clauses[i] = TermClause::Drives;
        else if (!conditions[i].from_filter)
            clauses[i] = counts[i] < plan.common_term_matches ? TermClause::Filter : TermClause::Exists;
    }
    return run_query(conn, build_query(query, kEventColumns, conditions, clauses, true));
}

}  // namespace

EventQuerySql build_event_query(const SearchQuery& query) {
    const std::vector<FullTextCondition> conditions = full_text_conditions(query);
    return build_query(query, kEventColumns, conditions, plain_clauses(conditions), true);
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
