/*
 * Tests the HTML session page from its pieces to the written file. diff_line_html must pick a
 * class for each diff line and escape it, and session_event_row_html must add the
 * working-directory, run-as and attribution notes only where they apply. Through cmd_session, the
 * page is checked against a golden file, a hostile or open session is rendered, an unwritable path
 * is refused, and a headless Chromium render must show injected markup as plain text.
 * SessionReportTest stores sessions and events through QueryTest before each report is written.
 */
#include "cli/query/session_report.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/headless_chromium.hpp"
#include "cli/query/session_commands.hpp"
#include "cli/query/session_fixture.hpp"

namespace tw::cli {
namespace {

using testing::HasSubstr;
using testing::Not;

TEST(DiffLineHtml, ClassesAndEscaping) {
    struct Case {
        std::string line, expected;
    };
    // Header classes depend on the whole prefix: "+++ a" and "--- a" get "h", but "-" and "--" are
    // ordinary deletions. "@@" makes a header, while a lone "@" or an empty line gets an empty
    // class. A single quote is left unescaped.
    const Case cases[] = {
        {"+++ a", R"(<span class="h">+++ a</span>)"},
        {"--- a", R"(<span class="h">--- a</span>)"},
        {"+x & y", R"(<span class="add">+x &amp; y</span>)"},
        {"-", R"(<span class="del">-</span>)"},
        {"--", R"(<span class="del">--</span>)"},
        {"@@ -1 +1 @@", R"(<span class="h">@@ -1 +1 @@</span>)"},
        {"@", R"(<span class="">@</span>)"},
        {"", R"(<span class=""></span>)"},
        {" <b>\"it's\"</b>", R"(<span class=""> &lt;b&gt;&quot;it's&quot;&lt;/b&gt;</span>)"},
    };
    for (const Case& c : cases) EXPECT_EQ(diff_line_html(c.line), c.expected + "\n") << c.line;
}

TEST(SessionEventRowHtml, NotesShownOnlyWhereTheyApply) {
    // The third argument is the local offset: kQueryNow shows as 13:00:00, so it lies at 12:00:00
    // UTC.
    FakeClock clock(kQueryNow, {}, std::chrono::hours(1));
    Event alert = event_at(Category::Alert, "alert.x", "a < b", kQueryNow, Severity::Critical);
    alert.id = 9;
    EXPECT_EQ(session_event_row_html(alert, clock),
              R"(<tr class="alert"><td class="ts">13:00:00</td><td class="ic" style="color:#dc2626">!</td>)"
              R"(<td class="act">alert.x</td><td>a &lt; b</td><td class="ts">#9</td></tr>)");

    // An event without an id shows "#0". The working directory's quotes are escaped inside the
    // muted "in …" note.
    Event command = event_at(Category::Process, "process.start", "ran", kQueryNow);
    command.process = ProcessInfo{1, std::nullopt, "sh", std::nullopt, "sh", "/tmp/\"x\"", std::nullopt, "root"};
    EXPECT_THAT(session_event_row_html(command, clock),
                HasSubstr(R"(<tr class=""><td class="ts">13:00:00</td><td class="ic" style="color:#64748b">$</td>)"
                          R"(<td class="act">process.start</td><td>ran <span class="muted">in /tmp/&quot;x&quot;</span></td>)"
                          R"(<td class="ts">#0</td></tr>)"));
    command.set_detail("elevated", true);
    EXPECT_THAT(session_event_row_html(command, clock), HasSubstr(R"( <span class="muted">as root</span></td>)"));
    // A Privilege event gets "as root" from its run-as account alone, even with its details
    // cleared to null. Dropping run_as then removes the note.
    command.category = Category::Privilege;
    command.details = nullptr;
    EXPECT_THAT(session_event_row_html(command, clock), HasSubstr(R"( <span class="muted">as root</span></td>)"));
    command.process->run_as.reset();
    EXPECT_THAT(session_event_row_html(command, clock), Not(HasSubstr(" as ")));

    Event change = event_at(Category::Account, "account.created", "created", kQueryNow);
    // A reason that is not a string produces no attribution note at all. An empty diff string
    // still produces an empty pre block.
    change.set_detail_json("attribution", {{"confidence", "low"}, {"reason", 5}});
    EXPECT_THAT(session_event_row_html(change, clock), Not(HasSubstr("Attribution")));
    change.set_detail_json("attribution", {{"confidence", "low"}, {"reason", "only guess"}});
    change.set_detail("diff", "");
    EXPECT_THAT(session_event_row_html(change, clock),
                HasSubstr(R"(<td>created<div class="muted small">Attribution (low): only guess</div>)"
                          R"(<pre class="diff"></pre></td>)"));
}

class SessionReportTest : public QueryTest {
protected:
    Output report(const std::filesystem::path& path, bool json = false) {
        return run([&](const QueryIo& io) { cmd_session(config_, Session{kSessionId, path, json, true}, io); });
    }
};

// Only "data" and the report may be left in the directory, so replacing the older file must leave
// no temporary or backup file beside it.
TEST_F(SessionReportTest, PageOfARecordedSession) {
    add_session(sample_session());
    std::vector<Event> events = sample_session_events();
    add(events);
    const auto path = dir_.path() / "report.html";
    write_file(path, "an older report");

    const Output written = report(path, true);
    EXPECT_EQ(written.out, "Session report written to " + path.string() + "\n");
    const std::string golden =
        read_file(std::filesystem::path(TARNWICK_TEST_FIXTURES) / "cli" / "session_report.html");
    EXPECT_EQ(read_file(path), golden);
    // Nothing but the report is left in the directory.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) names.push_back(entry.path().filename());
    EXPECT_THAT(names, testing::UnorderedElementsAre("data", "report.html"));
}

// With end_ts and status cleared, the page says "ended now" and measures 2h 0m from the start.
// Without auth_method only the key fingerprint is shown, and without src_port the heading has no
// ":port" (compare the heading checked at 256). With no events, the table holds a single
// placeholder row spanning all five columns.
TEST_F(SessionReportTest, OpenSessionWithoutEventsAndHostileNames) {
    StoredSession s = sample_session();
    s.user = "<script>alert('x')</script>";
    s.end_ts.reset();
    s.status = StoredSessionStatus::Active;
    s.end_reason.reset();
    s.auth_method.reset();
    s.src_port.reset();
    add_session(s);
    const auto path = dir_.path() / "open.html";
    report(path);
    const std::string page = read_file(path);
    EXPECT_THAT(page, HasSubstr("<h1>&lt;script&gt;alert('x')&lt;/script&gt; connected via SSH from 203.0.113.9</h1>"));
    EXPECT_THAT(page, HasSubstr("Started 2026-03-14 11:00:00, ended now (2h 0m). Status: <span class=\"cap\">active</span>"
                                ". Authentication: SHA256:abc</div>"));
    EXPECT_THAT(page, HasSubstr(R"(<tbody><tr><td colspan="5" class="muted">No activity was recorded for this session.</td></tr></tbody>)"));
    EXPECT_THAT(page, Not(HasSubstr("<script>")));
}

// A missing parent directory is reported with the system's error text and is not created. A path
// that names a directory throws, and nothing is printed to out.
TEST_F(SessionReportTest, AnUnwritablePathFailsWithoutOutput) {
    add_session(sample_session());
    const auto missing = dir_.path() / "no-such-dir" / "r.html";
    EXPECT_EQ(error_of([&](const QueryIo& io) { cmd_session(config_, Session{kSessionId, missing, false, false}, io); }),
              "writing " + missing.string() + ": No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
    std::ostringstream out, err;
    EXPECT_ANY_THROW(cmd_session(config_, Session{kSessionId, dir_.path(), false, false}, QueryIo{out, err, clock_}));
    EXPECT_EQ(out.str(), "");
}

TEST_F(SessionReportTest, RendersInABrowserWithHostileTextShownAsText) {
    StoredSession s = sample_session();
    s.user = "<img src=x onerror=console.log('user-ran')>";
    s.end_reason = "</div><script>console.log('reason-ran')</script>";
    add_session(s);
    std::vector<Event> events = sample_session_events();
    events[0].message = "<script>console.log('message-ran')</script> & \"quoted\"";
    events[3].set_detail("diff", "+<iframe src=\"javascript:console.log('diff-ran')\"></iframe>\n");
    add(events);
    const auto path = dir_.path() / "hostile.html";
    report(path);

    // Each payload would log to the console if it ran, so an empty console list shows that no
    // injected script executed.
    const test::RenderedPage page = test::load_in_headless_chromium(path);
    ASSERT_EQ(page.exit_code, 0) << page.browser_log;
    EXPECT_TRUE(page.console_messages.empty()) << page.browser_log;
    for (const char* element : {"<img", "<script", "<iframe"}) EXPECT_THAT(page.dom, Not(HasSubstr(element)));
    const std::string text = test::dom_text(page.dom);
    EXPECT_THAT(text, HasSubstr("<img src=x onerror=console.log('user-ran')> connected via SSH from 203.0.113.9:52814"));
    EXPECT_THAT(text, HasSubstr("(</div><script>console.log('reason-ran')</script>)"));
    EXPECT_THAT(text, HasSubstr("<script>console.log('message-ran')</script> & \"quoted\""));
    EXPECT_THAT(text, HasSubstr("+<iframe src=\"javascript:console.log('diff-ran')\"></iframe>"));
    // Every event has its row, and the figures are there.
    EXPECT_EQ(std::count(text.begin(), text.end(), '#'), 7 + 1) << text;  // seven "#id" cells and the sudo icon
    EXPECT_THAT(text, HasSubstr("Risk score53/100"));
}

}  // namespace
}  // namespace tw::cli
