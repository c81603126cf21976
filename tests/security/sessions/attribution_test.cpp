/*
 * Tests attribute_event, which explains who likely made an unowned file, account or package change
 * by searching a buffer of recent processes and then falling back to the open login sessions. The
 * table cases push processes oldest first, attribute a file event at kTestNow and compare the
 * confidence and reason written under details["attribution"]. The high and medium cases must copy
 * the process's session, user and pid. The low and none cases leave the event's own session and
 * user empty. Separate tests pin the time window of the process buffer, the session fallback and
 * the needs_attribution filter.
 */
#include "security/sessions/attribution.hpp"

#include <gtest/gtest.h>

#include "security/pipeline/pipeline_fixture.hpp"

namespace tw {
namespace {

// Builds a process record that every case shares: session "S-proc", user "alice" and pid 4242,
// started at an offset from kTestNow. The checks on high and medium cases depend on these fixed
// values.
RecentProcess proc(std::string name, std::string command_line, std::chrono::seconds at,
                   std::optional<std::string> cwd = std::nullopt) {
    return RecentProcess{std::move(name), std::move(command_line), "S-proc", "alice", std::move(cwd),
                         kTestNow + at, 4242};
}

// One table row: the changed target, the processes to push in buffer order, and the exact
// confidence and reason expected.
struct AttributionCase {
    const char* name;
    std::string target;
    std::vector<RecentProcess> processes;  // oldest first
    std::string confidence;
    std::string reason;
};

class AttributionTable : public ::testing::TestWithParam<AttributionCase> {};

// The event is always a file event at kTestNow, so each case varies only the target and the timing
// and text of the processes.
TEST_P(AttributionTable, FindsTheStrongestEvidence) {
    const auto& c = GetParam();
    RecentProcessBuffer buffer = make_recent_process_buffer();
    for (const auto& p : c.processes) buffer.push(p);
    SessionTable sessions;
    Event e = file_event(c.target, kTestNow);
    attribute_event(e, buffer, sessions);

    const auto& a = e.details["attribution"];
    EXPECT_EQ(a["confidence"], c.confidence);
    EXPECT_EQ(a["reason"], c.reason);
    // Only process evidence sets the event's own session and user; every other confidence must
    // leave both unset.
    if (c.confidence == "high" || c.confidence == "medium") {
        EXPECT_EQ(e.session_id, "S-proc");
        EXPECT_EQ(e.user, "alice");
        EXPECT_EQ(a["pid"], 4242);
        EXPECT_EQ(a["session_id"], "S-proc");
    } else {
        EXPECT_EQ(e.session_id, std::nullopt);
        EXPECT_EQ(e.user, std::nullopt);
    }
}

// A raw string, so the backslashes stay literal path separators.
const std::string kShell = R"(C:\inetpub\wwwroot\shell.aspx)";

// The cases show several rules. A full path matches in any letter case. A bare base name is "high"
// only when the working directory is the target's directory, compared in any case, and "medium"
// otherwise. A base name must be longer than three bytes ("a.c" fails, "ab.c" counts). A target
// that is not a path must appear as a whole token ("administrator" does not match "admin"). A
// package manager counts from 299 s before but not 301 s. A process 4 s after the event counts, 6
// s after does not. Among references the newest process wins.
INSTANTIATE_TEST_SUITE_P(
    Evidence, AttributionTable,
    ::testing::Values(
        AttributionCase{"PathInOtherLetterCase", kShell,
                        {proc("notepad.exe", R"(notepad.exe C:\INETPUB\WWWROOT\SHELL.ASPX)", -60s)}, "high",
                        "`notepad.exe` referenced " + kShell},
        AttributionCase{"BaseNameFromTheDirectory", kShell,
                        {proc("cmd.exe", "cmd /c copy x.txt shell.aspx", -60s, R"(c:\INETPUB\wwwroot)")}, "high",
                        R"(`cmd.exe` referenced shell.aspx from C:\inetpub\wwwroot)"},
        AttributionCase{"BaseNameFromElsewhere", kShell,
                        {proc("cmd.exe", "cmd /c copy x.txt shell.aspx", -60s, R"(C:\temp)")}, "medium",
                        "`cmd.exe` referenced a file named shell.aspx"},
        AttributionCase{"ThreeByteBaseNameIsNotEnough", "/src/a.c", {proc("vim", "vim a.c", -10s, "/home")}, "none",
                        "no interactive session was open; likely a service, scheduled job or package hook"},
        AttributionCase{"FourByteBaseName", "/src/ab.c", {proc("vim", "vim ab.c", -10s, "/home")}, "medium",
                        "`vim` referenced a file named ab.c"},
        AttributionCase{"NotAPathNeedsAToken", "admin", {proc("net.exe", "net user administrator", -10s)}, "none",
                        "no interactive session was open; likely a service, scheduled job or package hook"},
        AttributionCase{"NotAPathAsToken", "admin", {proc("net.exe", "net user admin /add", -10s)}, "high",
                        "`net.exe` referenced admin"},
        AttributionCase{"PackageManagerWithin300s", "pkg", {proc("MSIEXEC.EXE", "msiexec /i x.msi", -299s)},
                        "medium", "package manager `MSIEXEC.EXE` was running"},
        AttributionCase{"PackageManagerTooEarly", "pkg", {proc("MSIEXEC.EXE", "msiexec /i x.msi", -301s)}, "none",
                        "no interactive session was open; likely a service, scheduled job or package hook"},
        AttributionCase{"PackageManagerBeforeLaterTool", "pkg",
                        {proc("apt", "apt install x", -200s), proc("ansible", "ansible all", -10s)}, "medium",
                        "package manager `apt` was running"},
        AttributionCase{"ConfigurationTool", "pkg", {proc("Puppet", "puppet agent", 2s)}, "medium",
                        "configuration management `Puppet` was running"},
        AttributionCase{"FourSecondsLaterCounts", "/etc/x.conf", {proc("vi", "vi /etc/x.conf", 4s)}, "high",
                        "`vi` referenced /etc/x.conf"},
        AttributionCase{"SixSecondsLaterDoesNot", "/etc/x.conf", {proc("vi", "vi /etc/x.conf", 6s)}, "none",
                        "no interactive session was open; likely a service, scheduled job or package hook"},
        AttributionCase{"NewestCandidateWins", "/etc/x.conf",
                        {proc("vi", "vi /etc/x.conf", -20s), proc("nano", "nano /etc/x.conf", -10s)}, "high",
                        "`nano` referenced /etc/x.conf"}),
    [](const auto& info) { return std::string(info.param.name); });

// Event at +901 s: the processes at +1 s and +10 s are kept and the one at 0 s is dropped, so the
// window reaches back 900 s inclusive. Event at -5 s: only the process at 0 s is kept, so it
// reaches 5 s forward inclusive. Results come newest first.
TEST(Attribution, WindowBoundsAreInclusive) {
    RecentProcessBuffer buffer = make_recent_process_buffer();
    for (auto at : {0s, 1s, 10s}) buffer.push(proc("p", "", at));
    const auto late = recent_processes_in_window(buffer, kTestNow + 901s);
    ASSERT_EQ(late.size(), 2u);
    EXPECT_EQ(late[0]->ts, kTestNow + 10s);  // newest first
    EXPECT_EQ(late[1]->ts, kTestNow + 1s);
    const auto early = recent_processes_in_window(buffer, kTestNow - 5s);
    ASSERT_EQ(early.size(), 1u);
    EXPECT_EQ(early[0]->ts, kTestNow);
}

// Makes an rdp session that is Active, or Ended at the given offset when an end is passed.
LoginSession open_session(std::string id, std::string user, std::chrono::seconds start,
                          std::optional<std::chrono::seconds> end = std::nullopt) {
    LoginSession s;
    s.id = std::move(id);
    s.user = std::move(user);
    s.protocol = "rdp";
    s.start_ts = kTestNow + start;
    s.status = SessionStatus::Active;
    if (end) {
        s.status = SessionStatus::Ended;
        s.end_ts = kTestNow + *end;
    }
    return s;
}

// With no process evidence, sessions decide. S1 ended exactly at the event and still counts, S2
// ended 1 s before and does not, and S3 starts 6 s after and does not. The single open session
// gives "low": its id and user go into the details only, and the event's session_id stays empty.
// Adding S4 at +5 s makes two candidates, which gives "none" with a list of "id (user)" entries.
// Their order is not fixed, so the test sorts them.
TEST(Attribution, FallsBackToTheOpenSessions) {
    const RecentProcessBuffer buffer = make_recent_process_buffer();
    SessionTable sessions;
    sessions.load(open_session("S1", "alice", -1h, 0s));  // ended exactly at the event: still open
    sessions.load(open_session("S2", "bob", -1h, -1s));   // ended a second before
    sessions.load(open_session("S3", "carol", 6s));       // starts too late

    Event one = file_event("/etc/passwd", kTestNow);
    attribute_event(one, buffer, sessions);
    const auto expected = nlohmann::json::parse(R"js({"attribution":{"confidence":"low",
        "reason":"only interactive session open at the time (alice via rdp)","session_id":"S1","user":"alice"}})js");
    EXPECT_EQ(one.details, expected);
    EXPECT_EQ(one.session_id, std::nullopt);

    sessions.load(open_session("S4", "dave", 5s));
    Event two = file_event("/etc/passwd", kTestNow);
    attribute_event(two, buffer, sessions);
    const auto& a = two.details["attribution"];
    EXPECT_EQ(a["confidence"], "none");
    EXPECT_EQ(a["reason"], "2 interactive sessions were open; not enough evidence to pick one");
    auto candidates = a["candidate_sessions"].get<std::vector<std::string>>();
    std::sort(candidates.begin(), candidates.end());
    EXPECT_EQ(candidates, (std::vector<std::string>{"S1 (alice)", "S4 (dave)"}));
    EXPECT_FALSE(a.contains("session_id"));
}

// An event needs attribution only when it has a target and neither a user nor a session id.
// Process events are excluded, while file, account and package events qualify.
TEST(Attribution, OnlyUnownedChangesWithATarget) {
    Event file = file_event("/x", kTestNow);
    EXPECT_TRUE(needs_attribution(file));
    Event with_user = file;
    with_user.user = "alice";
    EXPECT_FALSE(needs_attribution(with_user));
    Event with_session = file;
    with_session.session_id = "S1";
    EXPECT_FALSE(needs_attribution(with_session));
    Event no_target = file;
    no_target.target.reset();
    EXPECT_FALSE(needs_attribution(no_target));
    Event process = file;
    process.category = Category::Process;
    EXPECT_FALSE(needs_attribution(process));
    for (Category c : {Category::Account, Category::Package}) {
        Event e = file;
        e.category = c;
        EXPECT_TRUE(needs_attribution(e));
    }
}

}  // namespace
}  // namespace tw
