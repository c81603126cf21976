/*
 * Tests the search-text parser and the SQL that build_event_query makes from its result.
 * parse_search_query splits the text into field filters, free terms and a minimum severity, with a
 * default limit of 200 and no time bounds. build_event_query turns that into fixed SQL text and
 * passes every user value as a bound parameter. The order is time bounds, then severity, then
 * field filters, then terms, and the limit last. escape_like supplies the escaping for LIKE
 * patterns.
 */
#include "storage/queries/search_query.hpp"

#include <gtest/gtest.h>

#include "storage/queries/event_query.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

using F = FilterField;

// One parser case: the text, and the filters, terms and minimum severity it should yield.
struct ParseCase {
    std::string text;
    std::vector<FieldFilter> filters;
    std::vector<std::string> terms;
    std::optional<Severity> min_severity;
};

TEST(SearchQueryParse, TokensBecomeFiltersTermsAndSeverity) {
    // Field names ignore case and have aliases, and a value splits from its name at the first = or
    // !=. Quotes group blanks and vanish; adjacent quotes close one run and open the next without
    // adding a quote character, and an empty quoted term is dropped. sev never becomes a
    // FieldFilter: its value may be a name or a number, != acts as >=, and a later sev replaces an
    // earlier one, so crit then 1 leaves Low.
    const std::vector<ParseCase> cases = {
        {"user=root sev>=high sshd", {{"root", false, F::User}}, {"sshd"}, Severity::High},
        {"USER!=adm*", {{"adm*", true, F::User}}, {}, std::nullopt},
        {"a!=b=c", {{"b=c", true, F::Action}}, {}, std::nullopt},
        {"user=\"svc backup\"", {{"svc backup", false, F::User}}, {}, std::nullopt},
        {"user=\"svc\"\" backup\"", {{"svc backup", false, F::User}}, {}, std::nullopt},
        {"\"two words\" x", {}, {"two words", "x"}, std::nullopt},
        {"\"\"", {}, {}, std::nullopt},
        {"", {}, {}, std::nullopt},
        {"  \t a \n ", {}, {"a"}, std::nullopt},
        // U+3000 (ideographic space) and U+00A0 split outside quotes only.
        {"a\u3000b\u00a0c", {}, {"a", "b", "c"}, std::nullopt},
        {"\"a\u3000b\"", {}, {"a\u3000b"}, std::nullopt},
        {"severity=HIGH", {}, {}, Severity::High},
        {"Sev=3", {}, {}, Severity::High},
        {"sev!=low", {}, {}, Severity::Low},
        {"severity>=crit sev>=1", {}, {}, Severity::Low},
        {"ip=10.0.0.1 src!=x source= sid=S1 session=S2 path=p file=f target=t", {
             {"10.0.0.1", false, F::SrcIp}, {"x", true, F::SrcIp}, {"", false, F::SrcIp},
             {"S1", false, F::SessionId}, {"S2", false, F::SessionId}, {"p", false, F::Target},
             {"f", false, F::Target}, {"t", false, F::Target}}, {}, std::nullopt},
        {"Host=h proc=p process=q cmd=c command=d outcome=failure pid=1 id=2 cat=auth category=file u=x src_ip=y",
         {{"h", false, F::Host}, {"p", false, F::ProcessName}, {"q", false, F::ProcessName},
          {"c", false, F::CommandLine}, {"d", false, F::CommandLine}, {"failure", false, F::Outcome},
          {"1", false, F::Pid}, {"2", false, F::Id}, {"auth", false, F::Category}, {"file", false, F::Category},
          {"x", false, F::User}, {"y", false, F::SrcIp}}, {}, std::nullopt},
        // An invalid UTF-8 byte passes through as part of its token.
        {"ab\xff" "c", {}, {"ab\xff" "c"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const SearchQuery q = parse_search_query(c.text);
        EXPECT_EQ(q.filters, c.filters);
        EXPECT_EQ(q.terms, c.terms);
        EXPECT_EQ(q.min_severity, c.min_severity);
        // 200 is the default whenever the text sets no limit.
        EXPECT_EQ(q.limit, 200u);
        EXPECT_FALSE(q.since);
        EXPECT_FALSE(q.until);
    }
}

TEST(SearchQueryParse, ErrorsNameTheOffendingText) {
    // The field list appended to every unknown-field message.
    const std::string fields =
        " (fields: user, ip, action, category, session, target/path, host, process, command, outcome, pid, id, sev)";
    // An empty field name, an unknown severity name and an unclosed quote all fail, and a NUL
    // fails anywhere, even inside quotes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"foo=bar", "unknown field 'foo'" + fields},
        {"=x", "unknown field ''" + fields},
        {"!=x", "unknown field ''" + fields},
        {"SEV>=high", "unknown field 'SEV>'" + fields},
        {"sev>=urgent", "unknown severity 'urgent'"},
        {"sev>=", "unknown severity ''"},
        {"severity=", "unknown severity ''"},
        {"user=\"open", "unterminated quote in query"},
        {"\"", "unterminated quote in query"},
        // A NUL would end the full-text engine's query text early ("unterminated
        // string"); the fuzzer's input had it inside a quoted word.
        {std::string("ab\0cd", 5), "NUL character in query"},
        {std::string("\"highu\0\0\0\0nter\xfd\"\0\0\0ef", 21), "NUL character in query"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        try {
            parse_search_query(text);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

TEST(SearchQueryParse, EscapeLikeEscapesBackslashFirst) {
    // Backslashes are doubled before _ and % get theirs. In the other order, the backslash added
    // before _ would be doubled too, turning a_b into a\\_b.
    EXPECT_EQ(escape_like(R"(C:\Temp\a_b%c)"), R"(C:\\Temp\\a\_b\%c)");
    EXPECT_EQ(escape_like("plain"), "plain");
    EXPECT_EQ(escape_like(""), "");
}

// ---- the SQL built from a query ----

const std::string kSelect =
    "SELECT id, ts, host, category, action, outcome, severity, user, src_ip, session_id, process, target, message, "
    "details, before_sha, after_sha, hash FROM events WHERE 1=1";
// Newest first, equal times by higher id, with the limit always the last parameter; kSelect's
// WHERE 1=1 lets every clause begin with AND.
const std::string kOrder = " ORDER BY ts DESC, id DESC LIMIT ?";

// One SQL case: the clauses expected between kSelect and kOrder, and the bound values in order.
struct SqlCase {
    std::string text;
    std::string clauses;  // between the SELECT and the ORDER BY
    std::vector<SqlParam> params;  // without the limit
};

TEST(SearchQuerySql, EveryValueIsBoundAndClausesFollowTheQuery) {
    using P = std::vector<SqlParam>;
    // Exact matches compare lower() on both sides, and != also admits NULL. A * makes the value a
    // LIKE pattern, with % for each * and everything else escaped. A numeric field reads as -1
    // unless its value is a plain integer that fits in 64 bits, with at most one leading +; empty,
    // letters, +-12 and 99999999999999999999 all give -1. Terms under three characters, counted as
    // characters not bytes, use LIKE on message, command line and target. Longer terms become a
    // quoted full-text phrase.
    const std::vector<SqlCase> cases = {
        {"user=root sev>=high sshd",
         " AND severity >= ? AND lower(user) = lower(?) AND id IN (SELECT rowid FROM events_fts WHERE events_fts MATCH ?)",
         P{std::int64_t{3}, "root", "\"sshd\""}},
        {"USER!=adm*", R"( AND (user IS NULL OR user NOT LIKE ? ESCAPE '\'))", P{"adm%"}},
        {"user!=adm", " AND (user IS NULL OR lower(user) != lower(?))", P{"adm"}},
        {R"(path=C:\\Windows\\my_app*)", R"( AND target LIKE ? ESCAPE '\')", P{R"(C:\\\\Windows\\\\my\_app%)"}},
        {"pid=abc", " AND pid = ?", P{std::int64_t{-1}}},
        {"pid=", " AND pid = ?", P{std::int64_t{-1}}},
        {"id=+12", " AND id = ?", P{std::int64_t{12}}},
        {"id=+-12 pid!=-7", " AND id = ? AND pid != ?", P{std::int64_t{-1}, std::int64_t{-7}}},
        {"id=99999999999999999999", " AND id = ?", P{std::int64_t{-1}}},
        {"ab", R"( AND (message LIKE ? ESCAPE '\' OR command_line LIKE ? ESCAPE '\' OR target LIKE ? ESCAPE '\'))",
         P{"%ab%", "%ab%", "%ab%"}},
        {"abc", " AND id IN (SELECT rowid FROM events_fts WHERE events_fts MATCH ?)", P{"\"abc\""}},
        // Three characters, more than three bytes: full text.
        {"\u00e9\u00e9\u00e9", " AND id IN (SELECT rowid FROM events_fts WHERE events_fts MATCH ?)",
         P{"\"\u00e9\u00e9\u00e9\""}},
        {"\u00e9\u00e9", R"( AND (message LIKE ? ESCAPE '\' OR command_line LIKE ? ESCAPE '\' OR target LIKE ? ESCAPE '\'))",
         P{"%\u00e9\u00e9%", "%\u00e9\u00e9%", "%\u00e9\u00e9%"}},
        // Hostile values stay parameters: quotes, percent signs, comments,
        // unbalanced wildcards and FTS operators.
        {"user=\"x' OR '1'='1\"", " AND lower(user) = lower(?)", P{"x' OR '1'='1"}},
        {"cmd=100%", " AND lower(command_line) = lower(?)", P{"100%"}},
        {"cmd=*100%_*", R"( AND command_line LIKE ? ESCAPE '\')", P{R"(%100\%\_%)"}},
        {"target=**\\", R"( AND target LIKE ? ESCAPE '\')", P{R"(%%\\)"}},
        {"host=--", " AND lower(host) = lower(?)", P{"--"}},
        {"\"a; DROP TABLE events; --\"", " AND id IN (SELECT rowid FROM events_fts WHERE events_fts MATCH ?)",
         P{"\"a; DROP TABLE events; --\""}},
        {"\"NEAR(a b) OR c*\"", " AND id IN (SELECT rowid FROM events_fts WHERE events_fts MATCH ?)",
         P{"\"NEAR(a b) OR c*\""}},
        {"%_", R"( AND (message LIKE ? ESCAPE '\' OR command_line LIKE ? ESCAPE '\' OR target LIKE ? ESCAPE '\'))",
         P{R"(%\%\_%)", R"(%\%\_%)", R"(%\%\_%)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const EventQuerySql q = build_event_query(parse_search_query(c.text));
        EXPECT_EQ(q.sql, kSelect + c.clauses + kOrder);
        P expected = c.params;
        // The limit is always bound last, after the clauses' own values.
        expected.emplace_back(std::int64_t{200});
        EXPECT_EQ(q.params, expected);
    }
}

TEST(SearchQuerySql, TimeBoundsComeFirstAndTheLimitIsClamped) {
    using namespace std::chrono;
    SearchQuery q = parse_search_query("a=x");
    q.since = sys_days(2024y / 1 / 2) + 3h;
    q.until = sys_days(2024y / 1 / 3) + nanoseconds(1'500);
    // The limit is bound as a signed 64-bit value, so UINT64_MAX is clamped to INT64_MAX.
    q.limit = UINT64_MAX;
    const EventQuerySql sql = build_event_query(q);
    // Time bounds come before the filter clauses and are bound as UTC text with six fractional
    // digits; the 1,500 ns in until is cut to .000001.
    EXPECT_EQ(sql.sql, kSelect + " AND ts >= ? AND ts <= ? AND lower(action) = lower(?)" + kOrder);
    EXPECT_EQ(sql.params, (std::vector<SqlParam>{"2024-01-02T03:00:00.000000Z", "2024-01-03T00:00:00.000001Z", "x",
                                                 std::int64_t{INT64_MAX}}));
}

// An FTS phrase doubles the term's own quotes. The parser drops quotes, so
// only a query built by a caller can carry one.
TEST(SearchQuerySql, PhraseDoublesQuotes) {
    // Built by hand, since the parser never leaves a quote inside a term.
    SearchQuery q;
    q.terms = {"say \"hi\""};
    // Each quote inside the term is doubled and the phrase is wrapped in quotes: say "hi" becomes
    // "say ""hi""".
    EXPECT_EQ(build_event_query(q).params.front(), SqlParam{"\"say \"\"hi\"\"\""});
}

}  // namespace
}  // namespace tw
