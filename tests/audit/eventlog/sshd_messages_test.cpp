/*
 * Tests map_sshd_message, which turns one sshd message, its record time and an optional process id
 * into a list of events: one event for a recognised line and an empty list otherwise. The first
 * test is driven by a table of lines, each paired with the event it must give. The second test
 * feeds lines that must give nothing. The third covers non-ASCII user names, digits outside ASCII
 * in the port, a missing process id, and the number of patterns that sshd_line_patterns exposes.
 */
#include "audit/eventlog/sshd_messages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tw {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// A fixed record time, checked to come back unchanged as the ts of every event.
const UtcTime kRecordTime = std::chrono::sys_days(std::chrono::year(2024) / 3 / 1) + std::chrono::hours(10);

// The fields one recognised line must give. Outcome and severity default to Unknown and Info, so
// the session.end cases leave them out.
struct Expected {
    const char* action;
    const char* message;
    // Empty when the line names no user, as in the "for  from" case.
    std::optional<std::string> user;
    // Empty when the address is "-".
    std::optional<std::string> src_ip;
    const char* details;  // compact JSON, "" for none
    Outcome outcome = Outcome::Unknown;
    Severity severity = Severity::Info;
};

TEST(SshdMessages, RecognisedLines) {
    // The cases show these rules. Leading blanks and a trailing "\r\n" are trimmed. A port too
    // large to parse becomes src_port 0. Only "Accepted" lines carry src_port and key fields. The
    // lockout lines rate Severity::Low. A user name may hold blanks, as in "John Smith".
    const std::pair<const char*, Expected> cases[] = {
        {"Accepted publickey for alice from 198.51.100.7 port 50312 ssh2: ED25519 SHA256:abcDEF+/x",
         {"session.start", "alice logged in via SSH from 198.51.100.7 (publickey)", "alice", "198.51.100.7",
          R"({"auth_method":"publickey","key_fingerprint":"SHA256:abcDEF+/x","key_type":"ED25519","protocol":"ssh","src_port":50312})",
          Outcome::Success}},
        {"  Accepted password for alice from 198.51.100.7 port 50312 ssh2 \r\n",
         {"session.start", "alice logged in via SSH from 198.51.100.7 (password)", "alice", "198.51.100.7",
          R"({"auth_method":"password","protocol":"ssh","src_port":50312})", Outcome::Success}},
        {"Accepted password for alice from - port 99999999999999999999",
         {"session.start", "alice logged in via SSH from - (password)", "alice", std::nullopt,
          R"({"auth_method":"password","protocol":"ssh","src_port":0})", Outcome::Success}},
        {"Failed password for alice from 198.51.100.7 port 50312 ssh2",
         {"auth.failure", "Failed SSH password for alice from 198.51.100.7", "alice", "198.51.100.7",
          R"({"auth_method":"password","protocol":"ssh"})", Outcome::Failure}},
        {"Failed none for alice from 198.51.100.7 port 22 ssh2",
         {"auth.failure", "Failed SSH none for alice from 198.51.100.7", "alice", "198.51.100.7",
          R"({"auth_method":"none","protocol":"ssh"})", Outcome::Failure}},
        {"Failed password for  from 198.51.100.7 port 22 ssh2",
         {"auth.failure", "Failed SSH password for  from 198.51.100.7", std::nullopt, "198.51.100.7",
          R"({"auth_method":"password","protocol":"ssh"})", Outcome::Failure}},
        {"Invalid user admin from 198.51.100.7 port 50312",
         {"auth.failure", "SSH login attempt for nonexistent user 'admin' from 198.51.100.7", "admin", "198.51.100.7",
          R"({"protocol":"ssh","reason":"invalid user"})", Outcome::Failure}},
        {"Invalid user John Smith from 198.51.100.7",
         {"auth.failure", "SSH login attempt for nonexistent user 'John Smith' from 198.51.100.7", "John Smith",
          "198.51.100.7", R"({"protocol":"ssh","reason":"invalid user"})", Outcome::Failure}},
        {"error: maximum authentication attempts exceeded for invalid user admin from 198.51.100.7 port 50312 ssh2 "
         "[preauth]",
         {"auth.lockout", "Too many SSH authentication attempts for admin from 198.51.100.7", "admin", "198.51.100.7",
          R"({"protocol":"ssh"})", Outcome::Failure, Severity::Low}},
        {"maximum authentication attempts exceeded for alice from 198.51.100.7 port 22 ssh2",
         {"auth.lockout", "Too many SSH authentication attempts for alice from 198.51.100.7", "alice", "198.51.100.7",
          R"({"protocol":"ssh"})", Outcome::Failure, Severity::Low}},
        // A user name that carries its own " from ... port ..." cannot
        // choose the source address: the last one of the line counts.
        {"error: maximum authentication attempts exceeded for invalid user x from 203.0.113.99 port 1 from "
         "198.51.100.7 port 50312 ssh2 [preauth]",
         {"auth.lockout", "Too many SSH authentication attempts for x from 203.0.113.99 port 1 from 198.51.100.7",
          "x from 203.0.113.99 port 1", "198.51.100.7", R"({"protocol":"ssh"})", Outcome::Failure, Severity::Low}},
        {"Disconnected from user alice 198.51.100.7 port 50312",
         {"session.end", "alice disconnected (SSH)", "alice", "198.51.100.7", ""}},
        {"pam_unix(sshd:session): session closed for user alice",
         {"session.end", "SSH session closed for alice", "alice", std::nullopt, ""}},
        {"pam_unix(sshd:session): session closed for user alice(uid=1000) by (uid=0)",
         {"session.end", "SSH session closed for alice", "alice", std::nullopt, ""}},
    };
    for (const auto& [line, x] : cases) {
        SCOPED_TRACE(line);
        // 812 is the process id, and it comes back as the single session key "pid:812".
        const auto events = map_sshd_message(kRecordTime, 812, line);
        ASSERT_EQ(events.size(), 1u);
        const Event& e = events[0];
        EXPECT_EQ(e.action, x.action);
        EXPECT_EQ(e.message, x.message);
        EXPECT_EQ(e.user, x.user);
        EXPECT_EQ(e.src_ip, x.src_ip);
        // Null details are compared as "", so a case without details uses an empty string.
        EXPECT_EQ(e.details.is_null() ? "" : e.details.dump(), x.details);
        EXPECT_EQ(e.outcome, x.outcome);
        EXPECT_EQ(e.severity, x.severity);
        EXPECT_EQ(e.ts, kRecordTime);
        EXPECT_THAT(e.session_keys, ElementsAre("pid:812"));
        // None of these mappings sets a target or a process.
        EXPECT_FALSE(e.target);
        EXPECT_FALSE(e.process);
    }
}

TEST(SshdMessages, LinesThatGiveNothing) {
    // Each line here is close to a recognised one but must give nothing. Examples: a "Failed" line
    // for an invalid user, a message still carrying its "sshd[812]:" prefix, an "Invalid user"
    // line ending in "[preauth]", a sudo session or an opened session, and the empty line.
    for (const char* line : {
             "Failed password for invalid user admin from 198.51.100.7 port 50312 ssh2",
             "sshd[812]: Accepted password for alice from 198.51.100.7 port 50312 ssh2",
             "Invalid user admin from 198.51.100.7 port 50312 [preauth]",
             "Disconnected from 198.51.100.7 port 22",
             "pam_unix(sudo:session): session closed for user alice",
             "pam_unix(sshd:session): session opened for user alice(uid=1000) by (uid=0)",
             "Server listening on 0.0.0.0 port 22.",
             "",
         })
        EXPECT_THAT(map_sshd_message(kRecordTime, 812, line), IsEmpty()) << line;
}

TEST(SshdMessages, UnicodeClassesAndNoProcessId) {
    // A user name is no run of non-blanks when a no-break space splits it.
    EXPECT_THAT(map_sshd_message(kRecordTime, std::nullopt,
                                 "Accepted password for alice\xC2\xA0x from 198.51.100.7 port 1 ssh2"),
                IsEmpty());
    // A user name with a multi-byte UTF-8 letter is kept byte for byte, and "::1" is accepted as
    // the source address.
    EXPECT_EQ(map_sshd_message(kRecordTime, std::nullopt, "Accepted password for al\xC3\xAF" "ce from ::1 port 1")
                  .at(0)
                  .user,
              "al\xC3\xAF" "ce");
    // Digits of other scripts are digits, but no port number.
    const auto arabic = map_sshd_message(kRecordTime, std::nullopt,
                                         "Accepted password for alice from 198.51.100.7 port \xD9\xA2\xD9\xA2 ssh2");
    // The line is still recognised: only the port falls back to 0.
    ASSERT_EQ(arabic.size(), 1u);
    EXPECT_EQ(arabic[0].details.dump(), R"({"auth_method":"password","protocol":"ssh","src_port":0})");
    // With no process id given, the event has no session key at all.
    EXPECT_THAT(arabic[0].session_keys, IsEmpty());
    // Pins the pattern count at six, so a pattern added or removed must update this test.
    EXPECT_EQ(sshd_line_patterns().size(), 6u);
}

}  // namespace
}  // namespace tw
