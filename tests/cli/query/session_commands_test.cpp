/*
 * Tests session scoring and duration formatting, then the sessions list and single-session
 * timeline commands. These run against sessions and events written through the fixture:
 * sample_session and sample_session_events, plus sessions built here. Output is checked as exact
 * text, as JSON lines, or against a golden JSON file in which stored hashes are swapped for
 * per-row placeholders.
 */
#include "cli/query/session_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/query/session_fixture.hpp"
#include "cli/query/session_view.hpp"

namespace tw::cli {
namespace {

using testing::HasSubstr;

// Zero activity at Info scores 0, and the Critical case is capped at 100. Counts near the uint32
// maximum at Low still give 70, so the count-driven parts stay bounded rather than wrapping or
// summing without limit.
TEST(SessionView, RiskScore) {
    struct Case {
        Severity max;
        std::uint32_t privileged, file_changes, alerts, expected;
    };
    const Case cases[] = {
        {Severity::Info, 0, 0, 0, 0},
        {Severity::Medium, 3, 12, 1, 55},
        {Severity::Critical, 10, 10, 5, 100},
        {Severity::Low, 4'000'000'000u, 4'000'000'000u, 4'000'000'000u, 70},
    };
    for (const Case& c : cases) {
        StoredSession s;
        s.max_severity = c.max;
        s.privileged = c.privileged;
        s.file_changes = c.file_changes;
        s.alerts = c.alerts;
        EXPECT_EQ(session_risk_score(s), c.expected) << severity_name(c.max);
    }
}

TEST(SessionView, Duration) {
    struct Case {
        std::chrono::nanoseconds length;
        std::string expected;
    };
    // Under a minute shows seconds only. Under an hour shows minutes and seconds. From an hour up
    // it shows hours and minutes, with 25h not rolled into days. 1999ms truncates to 1s, and an
    // end before the start clamps to 0s.
    const Case cases[] = {{0s, "0s"},          {59s, "59s"},           {60s, "1m 0s"},        {3599s, "59m 59s"},
                          {3600s, "1h 0m"},    {25h + 61s, "25h 1m"},  {1999ms, "1s"},        {-5s, "0s"}};
    for (const Case& c : cases) {
        StoredSession s;
        s.start_ts = kQueryNow;
        s.end_ts = kQueryNow + c.length;
        EXPECT_EQ(session_duration(s, kQueryNow), c.expected);
    }
    // With no end set, the duration runs to the now passed in: 90 seconds gives "1m 30s".
    StoredSession open;
    open.start_ts = kQueryNow - 90s;
    EXPECT_EQ(session_duration(open, kQueryNow), "1m 30s");
}

class SessionsTest : public QueryTest {
protected:
    Output sessions_out(Sessions args) {
        return run([&](const QueryIo& io) { cmd_sessions(config_, args, io); });
    }
    Output session_out(Session args) {
        return run([&](const QueryIo& io) { cmd_session(config_, args, io); });
    }
    // The arguments are since 7d, active filter off, no user filter, a limit of 100, and the json
    // flag.
    static Sessions list(bool json = false) { return Sessions{"7d", false, std::nullopt, 100, json}; }
};

TEST_F(SessionsTest, EmptyWindow) {
    // Opening the writer creates the store, so the command sees an existing but empty store.
    writer();
    EXPECT_EQ(sessions_out(list()).out, "No sessions in that window.\n");
    EXPECT_EQ(sessions_out(list(true)).out, "");
    EXPECT_EQ(error_of([&](const QueryIo& io) { cmd_sessions(config_, Sessions{"later", false, {}, 100, false}, io); }),
              "invalid time 'later' (use e.g. 30m, 24h, 7d, or an RFC 3339 timestamp)");
}

TEST_F(SessionsTest, TableAndJsonLines) {
    add_session(sample_session());
    StoredSession console;
    // The 20-character id overflows the 14-wide SESSION column and prints as 13 characters plus an
    // ellipsis.
    console.id = "S260314-0000000000ff";  // longer than the column
    console.user = "bob\x1b[31m";
    console.protocol = "console";
    console.start_ts = kQueryNow - 30min;
    console.last_activity = kQueryNow - 1min;
    console.status = StoredSessionStatus::Active;
    console.keys = {"ts:3"};
    console.base_keys = 1;
    console.commands = 12345;
    add_session(console);
    // rdp copies console and overrides fields. It clears src_ip, so its FROM cell is blank,
    // whereas console with no address prints "local".
    StoredSession rdp = console;
    rdp.id = "S260313-00rdp1";
    rdp.user = "carol";
    rdp.protocol = "rdp";
    rdp.src_ip = "";
    rdp.start_ts = kQueryNow - 26h;
    rdp.status = StoredSessionStatus::Disconnected;
    rdp.commands = 0;
    rdp.max_severity = Severity::Critical;
    rdp.alerts = 9;
    add_session(rdp);

    EXPECT_EQ(sessions_out(list()).out,
              "SESSION         USER                  VIA      FROM                START                DURATION  STATUS        CMDS SUDO FILES ALERTS  RISK\n"
              "S260314-00000\u2026  bob\\u{1b}[31m         console  local               2026-03-14 12:30:00    30m 0s  active        12345    0     0      0    0\n"
              "S260314-00ab12  alice                 ssh      203.0.113.9         2026-03-14 11:00:00     1h 0m  ended            3    1     1      1   53\n"
              "S260313-00rdp1  carol                 rdp                          2026-03-13 11:00:00    26h 0m  disconnected     0    0     0      9   80\n"
              "\n"
              "Drill in with: tarnwick session <SESSION>\n");

    const std::string lines = sessions_out(list(true)).out;
    EXPECT_THAT(lines,
                HasSubstr("{\"id\":\"S260314-00ab12\",\"user\":\"alice\",\"protocol\":\"ssh\",\"src_ip\":\"203.0.113.9\","
                          "\"src_port\":52814,\"auth_method\":\"publickey\",\"key_fingerprint\":\"SHA256:abc\","
                          "\"start\":\"2026-03-14T10:00:00Z\",\"end\":\"2026-03-14T11:00:00Z\","
                          "\"last_activity\":\"2026-03-14T10:59:00Z\",\"status\":\"ended\",\"end_reason\":\"logoff\","
                          "\"keys\":[\"logon:0x3e7\",\"pid:4242\"],\"base_keys\":1,\"commands\":3,\"privileged\":1,"
                          "\"file_changes\":1,\"alerts\":1,\"max_severity\":\"high\"}\n"));
    // JSON lines use the same newest-first order, and unset fields are written as null rather than
    // omitted.
    EXPECT_THAT(lines, testing::StartsWith("{\"id\":\"S260314-0000000000ff\",\"user\":\"bob\\u001b[31m\",\"protocol\":"
                                           "\"console\",\"src_ip\":null,\"src_port\":null,\"auth_method\":null,"
                                           "\"key_fingerprint\":null,\"start\":\"2026-03-14T11:30:00Z\",\"end\":null,"));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);

    Sessions filtered = list();
    filtered.active = true;
    filtered.user = "AR";
    // The user filter "AR" matches carol regardless of case, and the active filter still keeps the
    // disconnected rdp session.
    EXPECT_THAT(sessions_out(filtered).out, HasSubstr("\nS260313-00rdp1  carol "));
    EXPECT_THAT(sessions_out(filtered).out, testing::Not(HasSubstr("alice")));
}

TEST_F(SessionsTest, TimelineOfOneSession) {
    add_session(sample_session());
    std::vector<Event> events = sample_session_events();
    add(events);
    // This event has no session id, so it stays out of the timeline. That makes it id 8, after the
    // seven sample events.
    add(event_at(Category::Auth, "auth.failure", "someone else", kQueryNow));

    const std::string head =
        "Session S260314-00ab12  \u2014  alice via SSH from 203.0.113.9 port 52814\n"
        "  Auth:      publickey  key SHA256:abc\n"
        "  When:      2026-03-14 11:00:00 \u2192 2026-03-14 12:00:00  (1h 0m)  ended \u2014 logoff\n"
        "  Activity:  3 commands, 1 privileged, 1 file changes, 1 alerts   risk 53/100\n"
        "\n"
        "  11:00:00  \u25CF alice logged in via ssh from 203.0.113.9   #1\n"
        "  11:05:00  $ vim /etc/hosts   (in /home/alice)   #2\n"
        "  11:06:00  # sudo: alice ran systemctl restart nginx   [as root]   #3\n"
        "  11:07:00  \u270E file modified: /etc/hosts   #4\n"
        "            attribution: high \u2014 vim by alice in the session\n";
    const std::string tail =
        "  11:07:01  ! HIGH ALERT: sensitive file changed: /etc/hosts   #5\n"
        "  11:08:00  $ echo \\u{1b}[2Jgone   [as root]   #6\n"
        "  11:09:00  \u00B7 odd auth event   #7\n";
    // The last two flags are JSON output and inline diffs. Without diffs, a closing hint is
    // printed after the timeline.
    EXPECT_EQ(session_out(Session{kSessionId, std::nullopt, false, false}).out,
              head + tail + "\n(add --diffs to show file diffs inline, or `tarnwick diff <#id>` for one change)\n");
    // With diffs, the before/after diff of file change #4 is indented under its entry, and its
    // text is printed as-is. The closing hint is dropped.
    EXPECT_EQ(session_out(Session{kSessionId, std::nullopt, false, true}).out,
              head +
                  "            --- /etc/hosts (before)\n"
                  "            +++ /etc/hosts (after)\n"
                  "            @@ -1 +1 @@\n"
                  "            -127.0.0.1 localhost\n"
                  "            +127.0.0.1 localhost <evil> & \"co\"\n" +
                  tail);

    // Session lookup is case-sensitive: the lowercase id is reported as unknown.
    EXPECT_EQ(error_of([&](const QueryIo& io) { cmd_session(config_, Session{"s260314-00ab12", {}, false, false}, io); }),
              "no session 's260314-00ab12' (list them with `tarnwick sessions`)");
}

TEST_F(SessionsTest, OpenSessionWithoutEventsOrOrigin) {
    StoredSession s;
    s.id = "S1";
    s.user = "root";
    s.protocol = "console";
    s.src_ip = "10.0.0.1";
    // A source port of 0 drops "port" from the title line. The unset auth method prints as "?".
    s.src_port = 0;
    s.key_fingerprint = "SHA256:k";
    s.start_ts = kQueryNow - 90s;
    s.last_activity = kQueryNow;
    s.status = StoredSessionStatus::Active;
    add_session(s);
    // With no end, When reads "still open" and the duration is measured to the clock's now. With
    // no events, output stops after the blank line, with no hint.
    EXPECT_EQ(session_out(Session{"S1", std::nullopt, false, false}).out,
              "Session S1  \u2014  root via CONSOLE from 10.0.0.1\n"
              "  Auth:      ?  key SHA256:k\n"
              "  When:      2026-03-14 12:58:30 \u2192 still open  (1m 30s)  active\n"
              "  Activity:  0 commands, 0 privileged, 0 file changes, 0 alerts   risk 0/100\n"
              "\n");
    EXPECT_THAT(session_out(Session{"S1", std::nullopt, true, false}).out, HasSubstr("\"end\": null,"));
}

TEST_F(SessionsTest, LongTextsAreCutAtACharacterBoundary) {
    add_session(sample_session());
    Event ascii = event_at(Category::Session, "session.note", std::string(1000, 'x'), kQueryNow - 2h);
    ascii.session_id = kSessionId;
    // 399 bytes, then a three-byte character across the 400-byte limit.
    Event wide = event_at(Category::Session, "session.note", std::string(399, 'y') + "\u20ac" + "tail", kQueryNow - 2h);
    wide.session_id = kSessionId;
    std::vector<Event> events{ascii, wide};
    add(events);
    const std::string out = session_out(Session{kSessionId, std::nullopt, false, false}).out;
    // 1000 ASCII bytes keep exactly 400, and the other 600 are reported.
    EXPECT_THAT(out, HasSubstr("\u25CF " + std::string(400, 'x') + "\u2026[truncated 600 bytes]   #1\n"));
    EXPECT_THAT(out, HasSubstr("\u25CF " + std::string(399, 'y') + "\u2026[truncated 7 bytes]   #2\n"));
}

TEST_F(SessionsTest, JsonDocumentListsKeysInByteOrder) {
    add_session(sample_session());
    std::vector<Event> events = sample_session_events();
    add(events);
    const std::string golden = read_file(std::filesystem::path(TARNWICK_TEST_FIXTURES) / "cli" / "session.json");
    std::string doc = session_out(Session{kSessionId, std::nullopt, true, true}).out;
    // The hashes depend on nothing but the events, yet they are long: the
    // golden file names them by row.
    for (std::int64_t id = 1; id <= 7; ++id) {
        const std::string hash = *get_stored_hash(id);
        doc.replace(doc.find(hash), hash.size(), "<hash " + std::to_string(id) + ">");
    }
    EXPECT_EQ(doc, golden);
}

TEST_F(SessionsTest, SessionEventsAreCappedOldestFirst) {
    add_session(sample_session());
    std::vector<Event> events;
    for (int i = 0; i < 25'000; ++i) {
        // Timestamps fall as i grows, so id 25000 is the oldest event and id 1 the newest.
        Event e = event_at(Category::Process, "process.start", "p", kQueryNow - 2h + std::chrono::seconds(25'000 - i));
        e.session_id = kSessionId;
        events.push_back(std::move(e));
    }
    add(events);
    const std::string out = session_out(Session{kSessionId, std::nullopt, false, false}).out;
    // Five header lines and 20,000 event lines: the timeline is capped at 20,000 events, and the
    // count leaves no room for a hint line.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 5 + 20'000);
    EXPECT_THAT(out, HasSubstr("   #25000\n"));  // the oldest
    // The kept events run oldest first, from #25000 down to #5001, so the 5,000 newest are the
    // ones dropped.
    EXPECT_THAT(out, testing::EndsWith("   #5001\n"));
}

}  // namespace
}  // namespace tw::cli
