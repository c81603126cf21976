/*
 * Tests read_terminal_sessions, which combines a TerminalSessionSource's session list, per-session
 * info and client addresses into TerminalSession values. It also tests the conversion of Windows
 * FILETIME logon times to Unix seconds. FakeSessionSource answers from maps, so each lookup can
 * succeed or fail per session id. The sessions read are passed on to build_session_snapshot to
 * check the start-up events made from them.
 */
#include "platform/terminal_session_source.hpp"

#include <gtest/gtest.h>

#include <map>

#include "audit/discovery.hpp"

namespace tw {
namespace {

using namespace platform;

// 2026-03-01 08:00:00.5 UTC as the session list gives logon times.
constexpr std::int64_t kLogonUnix = 1772352000;
// FILETIME counts 100 ns ticks, so Unix seconds times 10,000,000 plus the offset between the two
// epochs, plus 5,000,000 ticks for the half second.
constexpr std::int64_t kLogonFileTime = (kLogonUnix * 10'000'000 + 116'444'736'000'000'000) + 5'000'000;

// A session list held in memory, for what a test host cannot show.
class FakeSessionSource final : public TerminalSessionSource {
public:
    std::optional<std::vector<SessionListEntry>> list;
    std::map<std::uint32_t, SessionInfo> infos;  // missing: the query fails
    std::map<std::uint32_t, SessionClientAddress> clients;

    std::optional<std::vector<SessionListEntry>> sessions() const override { return list; }
    std::optional<SessionInfo> info(std::uint32_t id) const override {
        auto it = infos.find(id);
        if (it == infos.end()) return std::nullopt;
        return it->second;
    }
    std::optional<SessionClientAddress> client_address(std::uint32_t id) const override {
        auto it = clients.find(id);
        if (it == clients.end()) return std::nullopt;
        return it->second;
    }
};

// Puts the four IPv4 bytes at offsets 2 to 5 of address, where the reader takes an IPv4 client
// from; offsets 0 and 1 keep their default.
SessionClientAddress client(std::uint32_t family, std::array<std::uint8_t, 4> ipv4) {
    SessionClientAddress a;
    a.family = family;
    for (std::size_t i = 0; i < 4; ++i) a.address[i + 2] = ipv4[i];
    return a;
}

TEST(TerminalSessionSource, MapsStatesTimesAndClientAddresses) {
    FakeSessionSource source;
    // Session 4 has no info and is dropped, so result index 4 is session 5; state 1 is neither
    // active nor disconnected and maps to Other.
    source.list = std::vector<SessionListEntry>{
        {0, kSessionStateDisconnected}, {1, kSessionStateActive}, {2, kSessionStateDisconnected},
        {3, 1 /* connected */},         {4, kSessionStateActive}, {5, kSessionStateActive}};
    source.infos[0] = {"", "", "Services", 0};
    source.infos[1] = {"alice", "CORP", "Console", kLogonFileTime};
    // -1 here and 1 for session 5 both fall before the Unix epoch and give no logon_time.
    source.infos[2] = {"bob", "", "RDP-Tcp#3", -1};
    source.infos[3] = {"", "", "RDP-Tcp", 0};
    source.infos[5] = {"carol", "WORKGROUP", "RDP-Tcp#4", 1};  // before 1970: unknown
    // Families 0 and 23 are not kClientFamilyIpv4, so sessions 1 and 5 get no client_ipv4 even
    // though bytes are set.
    source.clients[1] = client(0, {0, 0, 0, 0});
    source.clients[2] = client(kClientFamilyIpv4, {10, 0, 0, 5});
    source.clients[5] = client(23 /* IPv6 */, {1, 2, 3, 4});

    auto sessions = read_terminal_sessions(source);
    ASSERT_TRUE(sessions);
    // Session 4's information could not be read: it is left out.
    ASSERT_EQ(sessions->size(), 5u);
    const TerminalSession& alice = (*sessions)[1];
    EXPECT_EQ(alice.id, 1u);
    EXPECT_EQ(alice.state, TerminalSessionState::Active);
    EXPECT_EQ(alice.user, "alice");
    EXPECT_EQ(alice.domain, "CORP");
    EXPECT_EQ(alice.logon_time, kLogonUnix);  // the half second is dropped
    EXPECT_FALSE(alice.client_ipv4);          // not an IPv4 client
    const TerminalSession& bob = (*sessions)[2];
    EXPECT_EQ(bob.state, TerminalSessionState::Disconnected);
    EXPECT_FALSE(bob.logon_time);
    EXPECT_EQ(bob.client_ipv4, (std::array<std::uint8_t, 4>{10, 0, 0, 5}));
    EXPECT_EQ((*sessions)[3].state, TerminalSessionState::Other);
    EXPECT_FALSE((*sessions)[4].logon_time);
    EXPECT_FALSE((*sessions)[4].client_ipv4);

    // Through the start-up snapshot: the services session, the connected
    // one without a user and the unreadable one give nothing.
    SessionSnapshot snap = build_session_snapshot(sessions, UtcTime(std::chrono::seconds(kLogonUnix + 3600)));
    EXPECT_EQ(snap.discovered, 3u);
    ASSERT_EQ(snap.events.size(), 5u);
    EXPECT_EQ(snap.events[0].details_json(), R"({"key_kind":"ts","keys":["ts:1","ts:2","ts:5"]})");
    EXPECT_EQ(snap.events[1].message,
              "CORP\\alice logged in on the console (already logged in when the agent started)");
    EXPECT_EQ(snap.events[2].message, "bob logged in via RDP from 10.0.0.5 (already logged in when the agent started)");
    EXPECT_EQ(snap.events[3].action, "session.disconnect");
    EXPECT_EQ(snap.events[4].user, "WORKGROUP\\carol");
}

TEST(TerminalSessionSource, EmptyAndUnreadableLists) {
    FakeSessionSource source;
    // With no list the read fails as a whole, while an empty list is a successful read of no
    // sessions.
    EXPECT_FALSE(read_terminal_sessions(source));
    source.list = std::vector<SessionListEntry>{};
    auto sessions = read_terminal_sessions(source);
    ASSERT_TRUE(sessions);
    EXPECT_TRUE(sessions->empty());
}

TEST(TerminalSessionSource, LogonTimes) {
    // Zero, negative and pre-epoch tick counts give nothing, and the offset itself gives second 0.
    // The INT64_MAX case expects the offset subtracted before dividing, so no step exceeds
    // INT64_MAX.
    const struct {
        std::int64_t file_time;
        std::optional<std::int64_t> unix_seconds;
    } cases[] = {
        {0, std::nullopt},
        {-5, std::nullopt},
        {116'444'736'000'000'000 - 1, std::nullopt},
        {116'444'736'000'000'000, 0},
        {kLogonFileTime, kLogonUnix},
        {INT64_MAX, (INT64_MAX - 116'444'736'000'000'000) / 10'000'000},
    };
    for (const auto& c : cases) EXPECT_EQ(unix_seconds_of_logon_time(c.file_time), c.unix_seconds) << c.file_time;
}

}  // namespace
}  // namespace tw
