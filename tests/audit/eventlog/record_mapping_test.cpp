/*
 * Tests that map_event_record turns parsed event-log records into Event values for service
 * installs, cleared logs, terminal sessions, installer packages, Security logons and OpenSSH
 * lines. Each case builds record XML with the event_record, event_data, user_data and unnamed_data
 * helpers, parses it back through parse_event_xml, maps it with agent pid 4242 and compares every
 * Event field, including the exact details dump and the timestamp. A record whose provider and id
 * match no mapping gives an empty vector. sshd_line_of is checked on which data text it picks and
 * how it strips the sshd prefix.
 */
#include "audit/eventlog/record_mapping.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audit/eventlog/event_records.hpp"

namespace tw {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// expect_event and the dispatch and OpenSSH tests require each event's ts to equal this value,
// down to the 123456700 ns fraction, so mapping must keep the record's own time rather than the
// time of reading.
const UtcTime kRecordTime = std::chrono::sys_days(std::chrono::year(2024) / 3 / 1) + std::chrono::hours(10) +
                            std::chrono::nanoseconds(123456700);

// The EXPECT_EQ reports a wrong record count, and at(0) then throws std::out_of_range when nothing
// was parsed, so the test fails instead of reading past the vector.
WinEvent record(const RecordHead& head, const std::string& body) {
    auto events = parse_event_xml(events_output(event_record(head, body)));
    EXPECT_EQ(events.size(), 1u);
    return events.at(0);
}

// 4242 is passed as the agent's own pid; none of these records carries it.
std::vector<Event> map(const RecordHead& head, const std::string& body) { return map_event_record(record(head, body), 4242); }

// One field per compared Event field; details holds the exact dump, whose keys come out in sorted
// order as the expected strings show, so a key rename changes the expected text.
struct Expected {
    const char* action;
    Category category;
    Outcome outcome;
    Severity severity;
    const char* message;
    std::optional<std::string> user;
    std::optional<std::string> src_ip;
    std::optional<std::string> target;
    std::vector<std::string> keys;
    const char* details;
};

// ASSERT_EQ only leaves this helper, so the calling test goes on to its next check after a count
// mismatch.
void expect_event(const std::vector<Event>& events, const Expected& x) {
    ASSERT_EQ(events.size(), 1u);
    const Event& e = events[0];
    EXPECT_EQ(e.action, x.action);
    EXPECT_EQ(e.category, x.category);
    EXPECT_EQ(e.outcome, x.outcome);
    EXPECT_EQ(e.severity, x.severity);
    EXPECT_EQ(e.message, x.message);
    EXPECT_EQ(e.user, x.user);
    EXPECT_EQ(e.src_ip, x.src_ip);
    EXPECT_EQ(e.target, x.target);
    EXPECT_EQ(e.session_keys, x.keys);
    EXPECT_EQ(e.details.dump(), x.details);
    EXPECT_EQ(e.ts, kRecordTime);
}

const RecordHead kSystem{.provider = "Service Control Manager", .event_id = 7045, .channel = "System"};
const RecordHead kEventlog{.provider = "Microsoft-Windows-Eventlog", .event_id = 104, .channel = "System"};
const RecordHead kInstaller{.provider = "MsiInstaller", .event_id = 1033, .channel = "Application"};

RecordHead session_manager(std::uint32_t id) {
    return {.provider = kSessionManagerProvider, .event_id = id,
            .channel = "Microsoft-Windows-TerminalServices-LocalSessionManager/Operational"};
}

// Session-manager records carry their fields as user data under an EventXML element, not as named
// event data.
std::string session_data(std::string_view session, std::string_view address) {
    return user_data("EventXML", {{"User", "CORP\\bob"}, {"SessionID", session}, {"Address", address}});
}

TEST(RecordMapping, ServicesAndClearedLogs) {
    expect_event(map(kSystem, event_data({{"ServiceName", "evil"}, {"ImagePath", "C:\\x.exe"}, {"ServiceType", "user"},
                                          {"StartType", "auto start"}, {"AccountName", "LocalSystem"}})),
                 {"service.installed", Category::Service, Outcome::Success, Severity::Info,
                  "Service installed: evil (C:\\x.exe)", std::nullopt, std::nullopt, "evil", {},
                  R"({"account":"LocalSystem","image_path":"C:\\x.exe","start_type":"auto start","win_event_id":7045})"});
    // With no data every field reads as empty: the message keeps both blanks and the empty
    // parentheses, the details hold empty strings, and the empty service name leaves target unset.
    expect_event(map(kSystem, event_data({})),
                 {"service.installed", Category::Service, Outcome::Success, Severity::Info, "Service installed:  ()",
                  std::nullopt, std::nullopt, std::nullopt, {},
                  R"({"account":"","image_path":"","start_type":"","win_event_id":7045})"});

    // A domain of "-" is dropped, so the user is the bare "bob"; the target is the cleared channel
    // and BackupPath does not reach the details.
    expect_event(map(kEventlog, user_data("LogFileCleared", {{"SubjectUserName", "bob"}, {"SubjectDomainName", "-"},
                                                             {"Channel", "Application"}, {"BackupPath", ""}})),
                 {"log.cleared", Category::Agent, Outcome::Unknown, Severity::High,
                  "Windows event log 'Application' was cleared by bob", "bob", std::nullopt, "Application", {},
                  R"({"win_event_id":104})"});
    // Id 1102 on the Security channel gives a different message and joins domain and name as
    // CORP\alice.
    RecordHead security_clear = kEventlog;
    security_clear.event_id = 1102;
    security_clear.channel = "Security";
    expect_event(map(security_clear, user_data("LogFileCleared", {{"SubjectUserName", "alice"}, {"SubjectDomainName", "CORP"}})),
                 {"log.cleared", Category::Agent, Outcome::Unknown, Severity::High,
                  "Windows Security log was CLEARED by CORP\\alice", "CORP\\alice", std::nullopt, "Security", {},
                  R"({"win_event_id":1102})"});
    // With both names empty the user stays unset while the message ends in "by ".
    expect_event(map(security_clear, user_data("LogFileCleared", {{"SubjectUserName", ""}, {"SubjectDomainName", ""}})),
                 {"log.cleared", Category::Agent, Outcome::Unknown, Severity::High, "Windows Security log was CLEARED by ",
                  std::nullopt, std::nullopt, "Security", {}, R"({"win_event_id":1102})"});
}

TEST(RecordMapping, TerminalSessions) {
    // An address gives protocol rdp and the source address; the session key is "ts:" followed by
    // the SessionID text.
    const Expected rdp{"session.start", Category::Session, Outcome::Success, Severity::Info,
                       "CORP\\bob logged in via RDP from 10.1.2.3", "CORP\\bob", "10.1.2.3", std::nullopt, {"ts:3"},
                       R"({"protocol":"rdp","ts_session":"3","win_event_id":21})"};
    expect_event(map(session_manager(21), session_data("3", "10.1.2.3")), rdp);
    // The address LOCAL makes it a console logon with no src_ip.
    expect_event(map(session_manager(21), session_data("3", "LOCAL")),
                 {"session.start", Category::Session, Outcome::Success, Severity::Info, "CORP\\bob logged in on the console",
                  "CORP\\bob", std::nullopt, std::nullopt, {"ts:3"},
                  R"({"protocol":"console","ts_session":"3","win_event_id":21})"});
    // A logoff keeps the source address but puts no protocol in the details.
    expect_event(map(session_manager(23), session_data("3", "10.1.2.3")),
                 {"session.end", Category::Session, Outcome::Unknown, Severity::Info, "CORP\\bob logged off", "CORP\\bob",
                  "10.1.2.3", std::nullopt, {"ts:3"}, R"({"ts_session":"3","win_event_id":23})"});
    expect_event(map(session_manager(24), session_data("3", "10.1.2.3")),
                 {"session.disconnect", Category::Session, Outcome::Unknown, Severity::Info,
                  "CORP\\bob disconnected (from 10.1.2.3)", "CORP\\bob", "10.1.2.3", std::nullopt, {"ts:3"},
                  R"({"ts_session":"3","win_event_id":24})"});
    // A loopback address is neither kept as src_ip nor named in the message, so the "(from ...)"
    // part disappears.
    expect_event(map(session_manager(24), session_data("3", "127.0.0.1")),
                 {"session.disconnect", Category::Session, Outcome::Unknown, Severity::Info, "CORP\\bob disconnected",
                  "CORP\\bob", std::nullopt, std::nullopt, {"ts:3"}, R"({"ts_session":"3","win_event_id":24})"});
    // A reconnect with address "-" counts as console and has no address.
    expect_event(map(session_manager(25), session_data("7", "-")),
                 {"session.reconnect", Category::Session, Outcome::Unknown, Severity::Info, "CORP\\bob reconnected",
                  "CORP\\bob", std::nullopt, std::nullopt, {"ts:7"},
                  R"({"protocol":"console","ts_session":"7","win_event_id":25})"});

    // Session 0, a record without SessionID and id 22 all give no event.
    EXPECT_THAT(map(session_manager(21), session_data("0", "10.1.2.3")), IsEmpty());
    EXPECT_THAT(map(session_manager(21), user_data("EventXML", {{"User", "CORP\\bob"}})), IsEmpty());
    EXPECT_THAT(map(session_manager(22), session_data("3", "10.1.2.3")), IsEmpty());
}

TEST(RecordMapping, Packages) {
    // Unnamed data is read by position: name, version, then the status in fourth place; status "0"
    // is a success and extra trailing values are ignored.
    expect_event(map(kInstaller, unnamed_data({"Foo", "1.2", "1033", "0", "Acme", "(NULL)", ""})),
                 {"package.installed", Category::Package, Outcome::Success, Severity::Info, "Installed Foo 1.2", std::nullopt,
                  std::nullopt, "Foo", {}, R"({"status":"0","version":"1.2","win_event_id":1033})"});
    RecordHead removed = kInstaller;
    removed.event_id = 1034;
    // Id 1034 gives package.removed; any status other than "0", here 1603, makes the outcome
    // Failure.
    expect_event(map(removed, unnamed_data({"Foo", "1.2", "1033", "1603"})),
                 {"package.removed", Category::Package, Outcome::Failure, Severity::Info, "Removed Foo 1.2", std::nullopt,
                  std::nullopt, "Foo", {}, R"({"status":"1603","version":"1.2","win_event_id":1034})"});
    // A missing status also counts as Failure and shows as "" in the details.
    expect_event(map(kInstaller, unnamed_data({"Foo", "1.2", "1033"})),
                 {"package.installed", Category::Package, Outcome::Failure, Severity::Info, "Installed Foo 1.2", std::nullopt,
                  std::nullopt, "Foo", {}, R"({"status":"","version":"1.2","win_event_id":1033})"});
    RecordHead other = kInstaller;
    other.event_id = 11707;
    // Installer ids other than 1033 and 1034 give nothing.
    EXPECT_THAT(map(other, unnamed_data({"Foo", "1.2", "1033", "0"})), IsEmpty());
}

TEST(RecordMapping, DispatchByProviderAndId) {
    // Security records carry the record's time and id too.
    const auto logon = map({.event_id = 4624},
                           event_data({{"TargetUserName", "bob"}, {"LogonType", "7"}}));
    // A head naming only id 4624 still yields one event, and it carries both the record time and
    // win_event_id.
    ASSERT_EQ(logon.size(), 1u);
    EXPECT_EQ(logon[0].ts, kRecordTime);
    EXPECT_EQ(logon[0].details.value("win_event_id", 0u), 4624u);

    RecordHead unknown_provider = kSystem;
    // Provider names are matched case-sensitively: the lower-case spelling maps to nothing.
    unknown_provider.provider = "service control manager";
    EXPECT_THAT(map(unknown_provider, event_data({{"ServiceName", "x"}})), IsEmpty());
    RecordHead other_id = kSystem;
    other_id.event_id = 7036;
    EXPECT_THAT(map(other_id, event_data({{"ServiceName", "x"}})), IsEmpty());
    RecordHead eventlog_other = kEventlog;
    eventlog_other.event_id = 105;
    EXPECT_THAT(map(eventlog_other, ""), IsEmpty());
}

// OpenSSH events take their session key from the record's process id and, unlike the other
// providers, put no win_event_id in the details.
TEST(RecordMapping, OpenSshRecords) {
    const RecordHead ssh{.provider = "OpenSSH", .event_id = 4, .channel = "OpenSSH/Operational", .process_id = 812};
    const auto events = map(ssh, event_data({{"process", "sshd"},
                                             {"payload", "sshd[812]: Accepted password for alice from 198.51.100.7 port 2 ssh2"}}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].action, "session.start");
    EXPECT_EQ(events[0].ts, kRecordTime);
    EXPECT_THAT(events[0].session_keys, ElementsAre("pid:812"));
    EXPECT_FALSE(events[0].details.contains("win_event_id"));

    // Without a process id there is no session key, and the sshd line is still found in unnamed
    // data.
    RecordHead no_pid = ssh;
    no_pid.process_id.reset();
    EXPECT_THAT(map(no_pid, unnamed_data({"sshd", "Failed password for bob from 198.51.100.7 port 2 ssh2"})).at(0).session_keys,
                IsEmpty());

    // Which text is the sshd line.
    struct Case {
        std::string body;
        const char* line;
    };
    // The prefix is stripped only when the text starts with sshd or sshd-session, an optional
    // bracketed number and ": "; otherwise the whole text is kept. A named payload wins even when
    // empty; with unnamed data only, the second value is used; an empty body gives "".
    const Case cases[] = {
        {event_data({{"payload", "sshd[1]: Invalid user x from 1.2.3.4"}}), "Invalid user x from 1.2.3.4"},
        {event_data({{"payload", "sshd: x"}}), "x"},
        {event_data({{"payload", "ssh: x"}}), "ssh: x"},
        {event_data({{"payload", "my sshd: x"}}), "my sshd: x"},
        {event_data({{"payload", "sshd x: y"}}), "sshd x: y"},
        {event_data({{"payload", "sshd[1]:x"}}), "sshd[1]:x"},
        {event_data({{"payload", "sshd-session[9]: a: b"}}), "a: b"},
        {"<EventData><Data>one</Data><Data>sshd[2]: two</Data><Data Name='payload'></Data></EventData>", ""},
        {unnamed_data({"one", "sshd[2]: two"}), "two"},
        {"", ""},
    };
    // The body is streamed into the failure message so a failing case can be told apart.
    for (const Case& c : cases) EXPECT_EQ(sshd_line_of(record(ssh, c.body)), c.line) << c.body;
}

}  // namespace
}  // namespace tw
