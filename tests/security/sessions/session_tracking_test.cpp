/*
 * Tests track_session, which assigns each event to a LoginSession in a SessionTable by its session
 * keys, and which opens, merges, ends and reconnects sessions as it goes. The fixture pairs a real
 * event store and an EventWriter with a table whose id source counts, so new ids are predictable.
 * Logon events create sessions or merge into a compatible recent one. Session events change
 * status. Process and privilege events attach to sessions and add link keys. Snapshot events end
 * sessions that are no longer listed. Helpers that load, end, resolve and build end events are
 * tested directly as well.
 */
#include "security/sessions/session_tracking.hpp"

#include <gtest/gtest.h>

#include "security/pipeline/pipeline_fixture.hpp"
#include "security/sessions/session_store.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"

namespace tw {
namespace {

// store_ is declared before writer_, so it is built first. The writer's initializer reads
// store_.head and store_.conn, and it needs that order.
class SessionTrackingTest : public PipelineTest {
protected:
    SessionTrackingTest() : store_(open_event_store(db_path())), writer_{store_.head, store_.conn} {}

    // Runs the session step and returns its kind.
    SessionStep step(Event& e) { return track_session(e, table_, writer_, "host1").step; }

    // Every logon here must return Continue; the event comes back carrying the session_id it was
    // given.
    Event logon(std::string user, std::string protocol, std::chrono::seconds at, std::vector<std::string> keys,
                std::optional<std::string> ip = std::nullopt) {
        Event e = logon_event(std::move(user), std::move(protocol), kTestNow + at, std::move(keys), std::move(ip));
        EXPECT_EQ(step(e), SessionStep::Continue);
        return e;
    }

    // Only builds the event. The caller decides when to step it, so it can change fields first.
    Event session_event(std::string action, std::vector<std::string> keys, std::chrono::seconds at,
                        std::optional<std::string> ip = std::nullopt) {
        Event e = make_test_event(Category::Session, std::move(action), "m", kTestNow + at);
        e.session_keys = std::move(keys);
        e.src_ip = std::move(ip);
        return e;
    }

    // at() throws when the id is unknown, which turns a missing session into a test error.
    const LoginSession& session(const std::string& id) { return table_.session_map.at(id); }

    EventStore store_;
    EventWriter writer_;
    // counting_uuids makes ids come out as S260305-000001, then -000002, and so on.
    SessionTable table_{counting_uuids()};
};

// The second logon of a merge case, described against a fixed first logon of alice over rdp at 0
// s.
struct MergeCase {
    const char* name;
    std::string second_user;
    std::string second_protocol;
    std::chrono::milliseconds apart;
    std::optional<std::string> first_ip, second_ip;
    bool merged;
};

class DuplicateLogon : public SessionTrackingTest, public ::testing::WithParamInterface<MergeCase> {};

// A merged logon is rewritten as auth.success in the Auth category and takes the first session's
// id plus a linked_session detail. Its key is appended as a second base key, and both keys resolve
// to the one session.
TEST_P(DuplicateLogon, MergesOnlyCompatibleLogons) {
    const auto& c = GetParam();
    Event first = logon("alice", "rdp", 0s, {"logon:0x1"}, c.first_ip);
    Event second = logon_event(c.second_user, c.second_protocol, kTestNow + c.apart, {"logon:0x2"}, c.second_ip);
    ASSERT_EQ(step(second), SessionStep::Continue);

    if (c.merged) {
        EXPECT_EQ(table_.session_map.size(), 1u);
        EXPECT_EQ(second.action, "auth.success");
        EXPECT_EQ(second.category, Category::Auth);
        EXPECT_EQ(second.session_id, first.session_id);
        EXPECT_EQ(second.details["linked_session"], *first.session_id);
        const auto& s = session(*first.session_id);
        EXPECT_EQ(s.keys, (std::vector<std::string>{"logon:0x1", "logon:0x2"}));
        EXPECT_EQ(s.base_keys, 2u);
        EXPECT_EQ(table_.resolve_keys({"logon:0x2"}), first.session_id);
    } else {
        EXPECT_EQ(table_.session_map.size(), 2u);
        EXPECT_EQ(second.action, "session.start");
        EXPECT_NE(second.session_id, first.session_id);
    }
}

// User names are compared after trimming blanks and ignoring case. Logons up to 60.9 s apart
// merge, in either order, while 61 s do not. The protocol must match. Two different addresses
// block a merge, but a missing address on one side does not.
INSTANTIATE_TEST_SUITE_P(
    Logons, DuplicateLogon,
    ::testing::Values(MergeCase{"CaseAndBlanksDiffer", " ALICE\t", "rdp", 30s, "10.0.0.1", std::nullopt, true},
                      MergeCase{"SixtySecondsApart", "alice", "rdp", 60s, std::nullopt, std::nullopt, true},
                      MergeCase{"JustUnderSixtyOne", "alice", "rdp", 60'900ms, std::nullopt, std::nullopt, true},
                      MergeCase{"SixtyOneSeconds", "alice", "rdp", 61s, std::nullopt, std::nullopt, false},
                      MergeCase{"SixtyOneSecondsEarlier", "alice", "rdp", -61s, std::nullopt, std::nullopt, false},
                      MergeCase{"OtherProtocol", "alice", "ssh", 10s, std::nullopt, std::nullopt, false},
                      MergeCase{"TwoAddresses", "alice", "rdp", 10s, "10.0.0.1", "10.0.0.2", false},
                      MergeCase{"SameAddress", "alice", "rdp", 10s, "10.0.0.1", "10.0.0.1", true},
                      MergeCase{"OtherUser", "bob", "rdp", 10s, std::nullopt, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The second logon came 20 s earlier, so the start moves back to -20 s while last_activity keeps
// the later time. Its new base key "logon:b" goes in before the link key "pid:10", and the
// repeated "logon:a" is not added again. The port 70000 is kept as 70000 & 0xFFFF = 4464.
TEST_F(SessionTrackingTest, MergeFillsMissingFieldsAndMovesTheStartBack) {
    Event first = logon("alice", "ssh", 0s, {"logon:a"});
    table_.session_map.at(*first.session_id).keys.push_back("pid:10");  // a link key
    Event second = logon_event("alice", "ssh", kTestNow - 20s, {"logon:b", "logon:a"}, "10.0.0.9");
    second.set_detail("src_port", std::int64_t{70'000});  // kept to its low 16 bits
    second.set_detail("auth_method", "publickey");
    ASSERT_EQ(step(second), SessionStep::Continue);

    const auto& s = session(*first.session_id);
    EXPECT_EQ(s.start_ts, kTestNow - 20s);
    EXPECT_EQ(s.last_activity, kTestNow);
    EXPECT_EQ(s.src_ip, "10.0.0.9");
    EXPECT_EQ(s.src_port, 70'000 & 0xFFFF);
    EXPECT_EQ(s.auth_method, "publickey");
    EXPECT_EQ(s.keys, (std::vector<std::string>{"logon:a", "logon:b", "pid:10"}));
    EXPECT_EQ(s.base_keys, 2u);
}

// A new session copies user, protocol, address and key fingerprint from the logon. A negative port
// is dropped. Both logon keys count as base keys. The session is marked in changed so it gets
// written.
TEST_F(SessionTrackingTest, NewSessionTakesTheLogonFields) {
    Event e = logon_event("CORP\\alice", "rdp", kTestNow, {"ts:3", "logon:0x1"}, "10.0.0.5");
    e.set_detail("src_port", std::int64_t{-4});  // not a port
    e.set_detail("key_fingerprint", "SHA256:abc");
    ASSERT_EQ(step(e), SessionStep::Continue);

    EXPECT_EQ(e.session_id, "S260305-000001");
    const auto& s = session("S260305-000001");
    EXPECT_EQ(s.user, "CORP\\alice");
    EXPECT_EQ(s.protocol, "rdp");
    EXPECT_EQ(s.status, SessionStatus::Active);
    EXPECT_EQ(s.src_port, std::nullopt);
    EXPECT_EQ(s.key_fingerprint, "SHA256:abc");
    EXPECT_EQ(s.base_keys, 2u);
    EXPECT_EQ(s.max_severity, Severity::Info);
    EXPECT_TRUE(table_.changed.contains("S260305-000001"));

    // A session.start without user or protocol still opens a session, with both fields set to
    // "unknown".
    Event nameless = make_test_event(Category::Session, "session.start", "m", kTestNow + 1h);
    ASSERT_EQ(step(nameless), SessionStep::Continue);
    EXPECT_EQ(session(*nameless.session_id).user, "unknown");
    EXPECT_EQ(session(*nameless.session_id).protocol, "unknown");
}

// A new id already used in memory or in the store is drawn again.
TEST_F(SessionTrackingTest, SessionIdCollisionsAreDrawnAgain) {
    // The first draw gives S260305-000001, which the store already holds.
    LoginSession stored;
    // The store already holds the id the first draw would give, so that draw must be rejected.
    stored.id = "S260305-000001";
    stored.user = "old";
    stored.protocol = "rdp";
    upsert_session(store_.conn, "host1", stored);

    // The logon receives the next drawn id, not the stored one.
    Event a = logon("alice", "rdp", 0s, {"ts:1"});
    EXPECT_EQ(a.session_id, "S260305-000002");

    // A source that keeps repeating itself never overwrites a session.
    SessionTable stuck([] { return std::array<std::uint8_t, 16>{0xab, 0xcd, 0xef}; });
    // The id source returns the same bytes on every call, so every draw gives the same id. The
    // first draw succeeds while that id is still free.
    EXPECT_EQ(stuck.new_session_id(kTestNow, nullptr), "S260305-abcdef");
    stuck.session_map["S260305-abcdef"] = LoginSession{};
    // Once the id is taken, the repeated draws all collide, and new_session_id throws Error
    // instead of reusing a session.
    EXPECT_THROW(stuck.new_session_id(kTestNow, nullptr), Error);
}

// A reconnect case: the logon and reconnect addresses, the reconnect's starting severity, whether
// it gets flagged, and the severity expected afterwards.
struct ReconnectCase {
    const char* name;
    std::optional<std::string> logon_ip;
    std::optional<std::string> reconnect_ip;
    Severity severity;
    bool flagged;
    Severity expected_severity;
};

class Reconnect : public SessionTrackingTest, public ::testing::WithParamInterface<ReconnectCase> {};

// Disconnect at +10 s, then reconnect at +5 s. The session turns Active again, and last_activity
// is set to +5 s even though that is earlier. When flagged, the event records the logon address as
// original_src_ip (empty if the logon had none), extends the message, and raises the severity to
// at least Low.
TEST_P(Reconnect, FlagsAnotherAddress) {
    const auto& c = GetParam();
    Event first = logon("alice", "rdp", 0s, {"ts:2"}, c.logon_ip);
    Event disconnect = session_event("session.disconnect", {"ts:2"}, 10s);
    ASSERT_EQ(step(disconnect), SessionStep::Continue);
    EXPECT_EQ(session(*first.session_id).status, SessionStatus::Disconnected);

    Event e = session_event("session.reconnect", {"ts:2"}, 5s, c.reconnect_ip);
    e.message = "alice reconnected";
    e.severity = c.severity;
    ASSERT_EQ(step(e), SessionStep::Continue);

    const auto& s = session(*first.session_id);
    EXPECT_EQ(s.status, SessionStatus::Active);
    EXPECT_EQ(s.last_activity, kTestNow + 5s);  // also when earlier
    EXPECT_EQ(e.session_id, first.session_id);
    EXPECT_EQ(e.user, "alice");
    EXPECT_EQ(e.severity, c.expected_severity);
    if (c.flagged) {
        EXPECT_EQ(e.details["original_src_ip"], c.logon_ip.value_or(""));
        EXPECT_EQ(e.message, "alice reconnected (from a different address than the original logon)");
    } else {
        EXPECT_TRUE(e.details.is_null());
        EXPECT_EQ(e.message, "alice reconnected");
    }
}

// A missing reconnect address is not flagged, a missing logon address is flagged, and High is not
// lowered.
INSTANTIATE_TEST_SUITE_P(
    Addresses, Reconnect,
    ::testing::Values(
        ReconnectCase{"SameAddress", "10.0.0.1", "10.0.0.1", Severity::Info, false, Severity::Info},
        ReconnectCase{"NoAddressGiven", "10.0.0.1", std::nullopt, Severity::Info, false, Severity::Info},
        ReconnectCase{"OtherAddress", "10.0.0.1", "10.0.0.2", Severity::Info, true, Severity::Low},
        ReconnectCase{"HighStaysHigh", "10.0.0.1", "10.0.0.2", Severity::High, true, Severity::High},
        ReconnectCase{"LogonWithoutAddress", std::nullopt, "10.0.0.2", Severity::Info, true, Severity::Low}),
    [](const auto& info) { return std::string(info.param.name); });

// A reconnect with no known session opens a new session as session.start with a note, and maps its
// key to it.
TEST_F(SessionTrackingTest, ReconnectOfAnUnknownSessionOpensOne) {
    Event e = session_event("session.reconnect", {"ts:9"}, 0s, "10.0.0.3");
    e.user = "bob";
    ASSERT_EQ(step(e), SessionStep::Continue);
    EXPECT_EQ(e.action, "session.start");
    EXPECT_EQ(e.details["note"], "first observed on reconnect");
    ASSERT_TRUE(e.session_id);
    EXPECT_EQ(session(*e.session_id).src_ip, "10.0.0.3");
    EXPECT_EQ(table_.resolve_keys({"ts:9"}), e.session_id);
}

// The first end sets Ended, end_ts and the "logoff" reason. After that, a repeated end, a
// disconnect of the ended session, and an end for an unknown key are all dropped.
TEST_F(SessionTrackingTest, EndsAndDisconnectsOfUnknownSessionsAreDropped) {
    Event first = logon("alice", "rdp", 0s, {"logon:0x1"});
    Event end = session_event("session.end", {"logon:0x1"}, 30s);
    ASSERT_EQ(step(end), SessionStep::Continue);
    EXPECT_EQ(end.session_id, first.session_id);
    EXPECT_EQ(end.user, "alice");
    const auto& s = session(*first.session_id);
    EXPECT_EQ(s.status, SessionStatus::Ended);
    EXPECT_EQ(s.end_ts, kTestNow + 30s);
    EXPECT_EQ(s.end_reason, "logoff");

    Event again = session_event("session.end", {"logon:0x1"}, 40s);
    EXPECT_EQ(step(again), SessionStep::Drop);
    Event disconnect = session_event("session.disconnect", {"logon:0x1"}, 40s);
    EXPECT_EQ(step(disconnect), SessionStep::Drop);
    Event unknown = session_event("session.end", {"logon:0xdead"}, 40s);
    EXPECT_EQ(step(unknown), SessionStep::Drop);
}

// Ended sessions stay in memory until the batch writes them: the lookups
// by key and user skip them, the lookups by id still find them.
TEST_F(SessionTrackingTest, EndedSessionsAreFoundOnlyById) {
    // Ending at a time before the start clamps end_ts to the start time.
    Event first = logon("alice", "rdp", 0s, {"logon:0x1"});
    const std::string id = *first.session_id;
    table_.end_session(id, kTestNow - 1h, "logoff");
    EXPECT_EQ(session(id).end_ts, kTestNow);  // never before the start

    // Once ended, the session is hidden from key lookups, touch and the per-user lookup. get_mut
    // and attach_session still reach it by id.
    EXPECT_EQ(table_.resolve_keys({"logon:0x1"}), std::nullopt);
    EXPECT_EQ(table_.touch({"logon:0x1"}, SessionStatus::Active, kTestNow), std::nullopt);
    EXPECT_TRUE(sessions_of_user(table_, "alice").empty());
    EXPECT_NE(table_.get_mut(id), nullptr);
    Event e = make_test_event(Category::File, "file.modified", "m", kTestNow);
    attach_session(e, id, table_);
    EXPECT_EQ(e.user, "alice");

    // Ending an id the table does not hold still records it in changed.
    table_.end_session("S-unknown", kTestNow, "logoff");
    EXPECT_TRUE(table_.changed.contains("S-unknown"));
}

// Only sessions with a "ts" key take part. Carol's "ts:3" is not listed, so her session ends.
// Dave's "ts:2" is listed, and Frank is kept because "ts:2" is also one of his link keys. Erin has
// only a logon key. The numeric entry 7 in the list does not disturb the result.
TEST_F(SessionTrackingTest, SnapshotEndsOnlyUnlistedSessionsOfItsKind) {
    Event gone = logon("carol", "rdp", 0s, {"ts:3"}, "10.0.0.7");
    Event listed = logon("dave", "console", 0s, {"ts:2"});
    Event other_kind = logon("erin", "network", 0s, {"logon:0x5"});
    Event linked = logon("frank", "ssh", 0s, {"ts:5"});
    table_.session_map.at(*linked.session_id).keys.push_back("ts:2");

    Event snapshot = make_test_event(Category::Session, "session.snapshot", "live session snapshot", kTestNow + 1h);
    snapshot.set_detail("key_kind", "ts");
    snapshot.set_detail_json("keys", nlohmann::json::array({"ts:2", 7}));
    // The snapshot step runs inside a transaction that the test commits afterwards.
    sql::Transaction tx(store_.conn);
    auto result = track_session(snapshot, table_, writer_, "host1");
    tx.commit();

    // The snapshot returns one built end event per ended session; the event has no id yet.
    ASSERT_EQ(result.step, SessionStep::Snapshot);
    ASSERT_EQ(result.stored.size(), 1u);
    const Event& ended = result.stored[0];
    EXPECT_EQ(ended.action, "session.ended_unobserved");
    EXPECT_EQ(ended.message, "Session of carol ended while the agent was not running");
    EXPECT_EQ(ended.user, "carol");
    EXPECT_EQ(ended.src_ip, "10.0.0.7");
    EXPECT_EQ(ended.session_id, gone.session_id);
    EXPECT_EQ(ended.host, "host1");
    EXPECT_FALSE(ended.id.has_value());  // the pipeline stores it

    // The ended session records why it ended: it was missing when the agent started.
    EXPECT_EQ(session(*gone.session_id).end_reason, "not present when the agent started (logoff not observed)");
    for (const auto* kept : {&listed, &other_kind, &linked})
        EXPECT_EQ(session(*kept->session_id).status, SessionStatus::Active) << kept->user.value();
}

// Without key_kind and without a key list, no session ends.
TEST_F(SessionTrackingTest, SnapshotWithoutKindUsesABarePrefix) {
    Event s = logon("alice", "rdp", 0s, {"ts:1"});
    Event snapshot = make_test_event(Category::Session, "session.snapshot", "m", kTestNow);
    EXPECT_TRUE(track_session(snapshot, table_, writer_, "host1").stored.empty());
    EXPECT_EQ(session(*s.session_id).status, SessionStatus::Active);
}

// Each process event adds a pid link key. After 2500 of them the session holds 2 base keys plus
// kMaxLinkKeys link keys running from pid:500 to pid:2499, so the 500 oldest were dropped. The
// base keys always stay in front, and a dropped key no longer resolves.
TEST_F(SessionTrackingTest, LinkKeysAreCappedOldestFirst) {
    Event first = logon("alice", "ssh", 0s, {"logon:a", "ts:1"});
    const std::string id = *first.session_id;
    for (int i = 0; i < 2500; ++i) {
        Event p = process_event_of("sh", "sh", kTestNow, static_cast<std::uint32_t>(i), {"ts:1"});
        ASSERT_EQ(step(p), SessionStep::Continue);
        ASSERT_EQ(p.session_id, id);
    }
    const auto& s = session(id);
    ASSERT_EQ(s.keys.size(), 2u + kMaxLinkKeys);
    EXPECT_EQ(s.keys[0], "logon:a");
    EXPECT_EQ(s.keys[1], "ts:1");
    EXPECT_EQ(s.keys[2], "pid:500");
    EXPECT_EQ(s.keys.back(), "pid:2499");
    EXPECT_EQ(table_.resolve_keys({"pid:499"}), std::nullopt);
    EXPECT_EQ(table_.resolve_keys({"pid:500"}), id);
}

// The same pid seen under bob's session resolves to bob afterwards, although alice's key list
// still contains it.
TEST_F(SessionTrackingTest, LinkKeyMovesToTheCurrentSession) {
    Event a = logon("alice", "ssh", 0s, {"ts:1"});
    Event b = logon("bob", "ssh", 0s, {"ts:2"});
    Event p1 = process_event_of("sh", "sh", kTestNow, 42, {"ts:1"});
    ASSERT_EQ(step(p1), SessionStep::Continue);
    Event p2 = process_event_of("sh", "sh", kTestNow, 42, {"ts:2"});
    ASSERT_EQ(step(p2), SessionStep::Continue);

    EXPECT_EQ(table_.resolve_keys({"pid:42"}), b.session_id);
    EXPECT_EQ(session(*a.session_id).keys, (std::vector<std::string>{"ts:1", "pid:42"}));
    EXPECT_EQ(session(*b.session_id).keys, (std::vector<std::string>{"ts:2", "pid:42"}));
}

// " Alice " matches alice after trimming and case folding, and with one live session the privilege
// event joins it. Once alice has a second session, the owner is ambiguous and no session is set.
TEST_F(SessionTrackingTest, PrivilegeEventJoinsTheOnlySessionOfItsUser) {
    Event a = logon("alice", "ssh", 0s, {"ts:1"});
    Event sudo = make_test_event(Category::Privilege, "privilege.sudo", "m", kTestNow);
    sudo.user = " Alice ";
    ASSERT_EQ(step(sudo), SessionStep::Continue);
    EXPECT_EQ(sudo.session_id, a.session_id);
    EXPECT_EQ(sudo.details["attribution"], "only live session for this user");

    logon("alice", "ssh", 10min, {"ts:2"});
    Event second = make_test_event(Category::Privilege, "privilege.sudo", "m", kTestNow);
    second.user = "alice";
    ASSERT_EQ(step(second), SessionStep::Continue);
    EXPECT_EQ(second.session_id, std::nullopt);
}

// build_unobserved_end_events skips ids the table does not know. The built event takes the given
// time and the session's address, and has no details.
TEST_F(SessionTrackingTest, UnobservedEndEventsOnlyForKnownSessions) {
    Event a = logon("alice", "ssh", 0s, {"pid:100"}, "10.1.1.1");
    EXPECT_TRUE(sessions_with_dead_processes(table_).empty());
    const auto events = build_unobserved_end_events(table_, {*a.session_id, "S-gone"}, kTestNow + 1h);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "Session of alice ended (logoff not observed; its processes are gone)");
    EXPECT_EQ(events[0].ts, kTestNow + 1h);
    EXPECT_EQ(events[0].src_ip, "10.1.1.1");
    EXPECT_TRUE(events[0].details.is_null());
}

// Both loaded sessions list "ts:1"; with their starts left at the default, the test expects S2,
// loaded second, to own that key. pid:7 stays with S1, a Disconnected session still resolves, and
// loading marks nothing as changed.
TEST_F(SessionTrackingTest, LoadingMapsEveryKeyAndTheEarlierStartWins) {
    LoginSession newer;
    newer.id = "S1";
    newer.keys = {"ts:1", "pid:7"};
    newer.status = SessionStatus::Active;
    LoginSession older;
    older.id = "S2";
    older.keys = {"ts:1"};
    older.status = SessionStatus::Disconnected;
    table_.load(newer);
    table_.load(older);
    EXPECT_EQ(table_.resolve_keys({"ts:1"}), "S2");
    EXPECT_EQ(table_.resolve_keys({"pid:7"}), "S1");
    EXPECT_TRUE(table_.changed.empty());
}

}  // namespace
}  // namespace tw
