/*
 * Tests the event table printer: truncate_cell shortens text to a character count ending in an
 * ellipsis, and print_event_table writes fixed-width rows, JSON lines, or a no-match message into
 * a stream, with control bytes in recorded text escaped. Every table test goes through table_of,
 * which renders with a fake clock one hour ahead of UTC, so kQueryNow prints as 13:00 local.
 */
#include "cli/query/event_table.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/query/query_fixture.hpp"

namespace tw::cli {
namespace {

// The limit counts characters, not bytes, and the ellipsis takes one of them. "abcdef" at 4 keeps
// three letters plus the ellipsis. Five two-byte letters at 3 keep two. Three four-byte emoji at 3
// fit unchanged. At a limit of 1, "ab" becomes the ellipsis alone.
TEST(TruncateCell, CountsCharacters) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string expected;
    };
    const Case cases[] = {
        {"abcdef", 4, "abc\u2026"},
        {"abcd", 4, "abcd"},
        {"", 1, ""},
        {"ab", 1, "\u2026"},
        {"\u00e4\u00f6\u00fc\u00df\u00e9", 3, "\u00e4\u00f6\u2026"},
        {"\U0001F464\U0001F464\U0001F464", 3, "\U0001F464\U0001F464\U0001F464"},
    };
    for (const Case& c : cases) EXPECT_EQ(truncate_cell(c.text, c.max), c.expected) << c.text;
}

// The one-hour offset of the fake clock is why every TIME cell below reads 13:00:xx for a 12:00
// UTC event.
std::string table_of(const std::vector<Event>& events, bool json = false) {
    std::ostringstream out;
    FakeClock clock(kQueryNow, {}, std::chrono::hours(1));
    print_event_table(events, json, out, clock);
    return out.str();
}

TEST(PrintEventTable, HeaderAndRows) {
    Event full = event_at(Category::Auth, "auth.failure", "Failed password for alice", kQueryNow, Severity::High);
    full.id = 42;
    full.user = "alice";
    full.src_ip = "203.0.113.9";
    full.session_id = "S260314-00ab12";

    // The 30-letter action is cut to 23 letters plus an ellipsis, filling the 24-wide ACTION
    // column. The 141-letter summary is cut to 139 plus an ellipsis. No id, user, source or
    // session is assigned here, so they print as 0 and "-". Info severity leaves SEV blank.
    Event bare = event_at(Category::Agent, std::string(30, 'a'), std::string(141, 'm'), kQueryNow + 1s);
    Event empty_texts = event_at(Category::Process, "process.start", "", kQueryNow + 2s, Severity::Critical);
    empty_texts.id = 1234567;
    // Empty strings print as blank cells, unlike the unassigned fields of bare, which print "-".
    empty_texts.user = "";
    empty_texts.src_ip = "";
    empty_texts.session_id = "";
    Event wide = event_at(Category::Auth, "auth.success", "ok", kQueryNow + 3s, Severity::Low);
    wide.id = 7;
    wide.user = "\u5c71\u7530\u592a\u90ce";  // four wide characters pad as four
    // The 26-character IPv6 address is cut to 14 characters plus an ellipsis, filling the 15-wide
    // SOURCE column.
    wide.src_ip = "2001:db8:ffff:ffff:ffff::1";

    const std::string expected =
        "     ID  TIME                 SEV   ACTION                    USER                SOURCE           SESSION         SUMMARY\n"
        "     42  2026-03-14 13:00:00  HIGH  auth.failure              alice               203.0.113.9      S260314-00ab12  Failed password for alice\n"
        "      0  2026-03-14 13:00:01        aaaaaaaaaaaaaaaaaaaaaaa\u2026  -                   -                -               " +
        std::string(139, 'm') + "\u2026\n" +
        "1234567  2026-03-14 13:00:02  CRIT  process.start                                                                  \n"
        "      7  2026-03-14 13:00:03  LOW   auth.success              \u5c71\u7530\u592a\u90ce                2001:db8:ffff:\u2026  -               ok\n";
    const std::string table = table_of({full, bare, empty_texts, wide});
    EXPECT_EQ(table, expected);
    // Header width is 7+2+19+2+4+2+24+2+18+2+15+2+14+2 columns plus "SUMMARY" (7), which comes to
    // 122.
    EXPECT_EQ(table.find('\n'), 122u);
}

TEST(PrintEventTable, EmptyListsAndJsonLines) {
    // An empty list prints a message as a table but nothing at all as JSON lines.
    EXPECT_EQ(table_of({}), "No matching events.\n");
    EXPECT_EQ(table_of({}, true), "");
    Event a = event_at(Category::Auth, "auth.failure", "one", kQueryNow);
    a.id = 1;
    Event b = event_at(Category::Auth, "auth.failure", "two\nlines \x1b[2J", kQueryNow + 1s);
    // JSON mode is exactly each event's to_json followed by a newline, so how b's newline and
    // escape byte appear is left to to_json.
    EXPECT_EQ(table_of({a, b}, true), a.to_json() + "\n" + b.to_json() + "\n");
}

TEST(PrintEventTable, RecordedTextCannotDriveTheTerminal) {
    Event e = event_at(Category::Auth, "auth.failure", "x\x1b]0;owned\x07\ny\rz", kQueryNow, Severity::Medium);
    e.id = 3;
    e.user = "root\x1b[8m";
    const std::string table = table_of({e});
    EXPECT_EQ(table.find('\x1b'), std::string::npos);
    EXPECT_EQ(table.find('\r'), std::string::npos);
    EXPECT_NE(table.find("root\\u{1b}[8m"), std::string::npos) << table;
    EXPECT_NE(table.find("x\\u{1b}]0;owned\\u{7}\\ny\\rz\n"), std::string::npos) << table;
    // One header line and one row: the escaped LF in the message must not start a second row.
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 2);
}

}  // namespace
}  // namespace tw::cli
