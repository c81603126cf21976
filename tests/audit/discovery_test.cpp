/*
 * Checks build_session_snapshot, which turns the terminal sessions found at startup into one
 * session.snapshot event listing the kept sessions' keys. It then adds a session.start event for
 * each kept session and a session.disconnect for each disconnected one. The services session, a
 * session in state Other and one with no user name are left out.
 */
#include "audit/discovery.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace tw {
namespace {

using namespace std::chrono;
using platform::TerminalSession;
using platform::TerminalSessionState;

const UtcTime kNow = sys_days(2026y / 3 / 1) + 12h;
// As whole seconds since the epoch, four hours before kNow, so alice's start lands exactly on
// UtcTime(seconds(kLogon)).
const std::int64_t kLogon = duration_cast<seconds>((sys_days(2026y / 3 / 1) + 8h).time_since_epoch()).count();

TEST(SessionSnapshot, ConsoleAndDisconnectedRdpSessions) {
    std::vector<TerminalSession> sessions{
        {1, TerminalSessionState::Active, "alice", "CORP", "Console", kLogon, std::nullopt},
        {0, TerminalSessionState::Active, "svc", "", "Services", kLogon, std::nullopt},      // services session
        {5, TerminalSessionState::Other, "bob", "", "RDP-Tcp#1", kLogon, std::nullopt},      // listening
        {6, TerminalSessionState::Active, "", "", "Console", kLogon, std::nullopt},          // no user
        {7, TerminalSessionState::Disconnected, "carol", "", "x", kLogon, std::array<std::uint8_t, 4>{10, 0, 0, 5}},
        {8, TerminalSessionState::Active, "dave", "", "RDP-Tcp#3", std::nullopt, std::nullopt},
    };
    SessionSnapshot snap = build_session_snapshot(sessions, kNow);
    // Only sessions 1, 7 and 8 are kept, giving five events: the snapshot, three starts and
    // carol's disconnect.
    EXPECT_EQ(snap.discovered, 3u);
    ASSERT_EQ(snap.events.size(), 5u);

    const Event& s = snap.events[0];
    EXPECT_EQ(s.action, "session.snapshot");
    EXPECT_EQ(s.ts, kNow);
    EXPECT_EQ(s.details_json(), R"({"key_kind":"ts","keys":["ts:1","ts:7","ts:8"]})");

    const Event& alice = snap.events[1];
    EXPECT_EQ(alice.action, "session.start");
    EXPECT_EQ(alice.user, "CORP\\alice");
    EXPECT_EQ(alice.message, "CORP\\alice logged in on the console (already logged in when the agent started)");
    EXPECT_EQ(alice.ts, UtcTime(seconds(kLogon)));
    EXPECT_EQ(alice.outcome, Outcome::Success);
    EXPECT_EQ(alice.session_keys, std::vector<std::string>{"ts:1"});
    EXPECT_EQ(alice.details_json(), R"({"observed_at_startup":true,"protocol":"console","ts_session":1})");

    const Event& carol = snap.events[2];
    EXPECT_EQ(carol.src_ip, "10.0.0.5");
    EXPECT_EQ(carol.message, "carol logged in via RDP from 10.0.0.5 (already logged in when the agent started)");
    const Event& gone = snap.events[3];
    EXPECT_EQ(gone.action, "session.disconnect");
    // The disconnect is stamped exactly 1 ms after its start, so it falls strictly after the start
    // it belongs to.
    EXPECT_EQ(gone.ts, carol.ts + 1ms);
    EXPECT_EQ(gone.message, "carol is disconnected (session kept running)");
    // The disconnect carries no user, only the session key.
    EXPECT_FALSE(gone.user);
    EXPECT_EQ(gone.session_keys, std::vector<std::string>{"ts:7"});

    const Event& dave = snap.events[4];  // an RDP station without a client address; unknown logon time
    EXPECT_EQ(dave.message, "dave logged in via RDP (already logged in when the agent started)");
    // With no logon time, the start event takes the snapshot time.
    EXPECT_EQ(dave.ts, kNow);
}

TEST(SessionSnapshot, EmptyListStillReportsAndUnreadableListSendsNothing) {
    SessionSnapshot none = build_session_snapshot(std::vector<TerminalSession>{}, kNow);
    ASSERT_EQ(none.events.size(), 1u);
    EXPECT_EQ(none.events[0].details_json(), R"({"key_kind":"ts","keys":[]})");
    // An empty list still sends a snapshot with no keys, while std::nullopt sends no events at
    // all, so a list that could not be read is not reported as zero sessions.
    EXPECT_TRUE(build_session_snapshot(std::nullopt, kNow).events.empty());
}

}  // namespace
}  // namespace tw
