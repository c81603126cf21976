/*
 * Tests process_batch and release_held_messages on a pipeline built by the fixture, then reads
 * back what a batch left in the events, sessions and state tables. Each test sends a vector of
 * PipelineMessage through write() and checks the rows with the fixture's column, count and reader
 * helpers. Refusals are forced with temporary SQLite triggers on the pipeline's own connection, so
 * a test can drop them and later batches succeed. Losses, session retries, busy handling,
 * notifications and forwarding are checked through the pipeline's lost counter, session table,
 * held queue, notification queue and test forwarders.
 */
#include "security/pipeline/batch_transaction.hpp"

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "security/pipeline/hold_queue.hpp"
#include "security/pipeline/pipeline_fixture.hpp"
#include "storage/agent_state.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"

namespace tw {
namespace {

class BatchTest : public PipelineTest {
protected:
    // A fresh pipeline for each test, so lost counts, held messages and session state never carry
    // over from one test to the next.
    void SetUp() override { p_ = make_pipeline(); }

    BatchOutcome write(std::vector<PipelineMessage> batch) { return process_batch(*p_, batch); }

    // Wraps each event as a PipelineMessage in the order given; the vector is taken by value so
    // the events can be moved out of it.
    static std::vector<PipelineMessage> batch_of(std::vector<Event> events) {
        std::vector<PipelineMessage> out;
        for (auto& e : events) out.emplace_back(std::move(e));
        return out;
    }

    // A database statement that fails for rows with the given message.
    void refuse_events_with_message(const std::string& message, const std::string& how = "ABORT") {
        // The TEMP trigger exists only on the pipeline's connection and is named refuse so a test
        // can drop it. `how` picks the RAISE kind: with ABORT only the failing statement is
        // undone, with ROLLBACK SQLite ends the whole transaction.
        p_->store.conn.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON events WHEN NEW.message = '" + message +
                            "' BEGIN SELECT RAISE(" + how + ", 'refused'); END");
    }

    std::unique_ptr<SecurityPipeline> p_;
};

// The batch arrives out of time order. The rows come out ordered by event time (+1s, +3s, +3s,
// +5s), and the two events at +3s keep their order in the batch. chain_links_intact checks that
// the rows were linked in the order they were stored.
TEST_F(BatchTest, StoresEventsInTimeOrderKeepingTiesInReleaseOrder) {
    write(batch_of({make_test_event(Category::Auth, "a", "10:00:05", kTestNow + 5s),
                    make_test_event(Category::Auth, "a", "10:00:01", kTestNow + 1s),
                    make_test_event(Category::Auth, "a", "tie first", kTestNow + 3s),
                    make_test_event(Category::Auth, "a", "tie second", kTestNow + 3s)}));
    EXPECT_EQ(column("SELECT message FROM events ORDER BY id"),
              (std::vector<std::string>{"10:00:01", "tie first", "tie second", "10:00:05"}));
    EXPECT_TRUE(chain_links_intact());
}

// A batch holding only a SetState still commits: the value is stored and no event row is written.
TEST_F(BatchTest, StateOnlyBatchCommits) {
    std::vector<PipelineMessage> batch;
    batch.emplace_back(SetState{"winlog:Security", "12345"});
    EXPECT_EQ(write(std::move(batch)).status, BatchStatus::Committed);
    EventStore r = reader();
    EXPECT_EQ(get_state(r.conn, "winlog:Security"), "12345");
    EXPECT_EQ(count("events"), 0);
}

// Events the store refuses alone (a trigger refuses their message) are
// lost and counted; the sessions and state values of the batch are
// still committed, and the loss is recorded with the next batch.
TEST_F(BatchTest, EventsRefusedAloneAreCountedAndTheRestCommitted) {
    LogCapture log;
    refuse_events_with_message("boom");
    Event logon = logon_event("alice", "rdp", kTestNow, {"ts:1"});
    logon.message = "boom";
    // Both events carry the refused message, so both are lost. The logon still opens its session,
    // and that session row is written.
    auto batch = batch_of({std::move(logon), make_test_event(Category::Auth, "a", "boom", kTestNow + 1s)});
    batch.emplace_back(SetState{"winlog:System", "7"});
    EXPECT_EQ(write(std::move(batch)).status, BatchStatus::Committed);

    EXPECT_EQ(count("events"), 0);
    EXPECT_EQ(count("sessions"), 1);
    EXPECT_EQ(column("SELECT value FROM state WHERE key = 'winlog:System'"), std::vector<std::string>{"7"});
    // Each refused event gives one warning and adds one to the lost count, so the count is 2.
    EXPECT_EQ(log.count("WARN failed to process event; it is counted as lost error=refused"), 2u);
    EXPECT_EQ(p_->lost.count, 2u);

    // An empty batch is enough to record the loss as an agent.events_lost event whose lost_events
    // detail is 2.
    EXPECT_EQ(write({}).status, BatchStatus::Committed);
    EXPECT_EQ(column("SELECT CAST(json_extract(details, '$.lost_events') AS TEXT) FROM events "
                     "WHERE action = 'agent.events_lost'"),
              std::vector<std::string>{"2"});
}

// A session row the store refuses alone is written with a later batch;
// the batch's events are stored meanwhile, also when the refusal took the
// whole transaction with it.
class SessionRowRefusedAlone : public BatchTest, public ::testing::WithParamInterface<const char*> {};

// The first batch gives the chain a committed row, and the second opens alice's session on key
// ts:1. resolve_keys then gives the id that the expected warning names.
TEST_P(SessionRowRefusedAlone, IsWrittenWithALaterBatch) {
    auto& forwarder = add_forwarder(*p_, "ndjson");
    write(batch_of({make_test_event(Category::Agent, "agent.started", "first", kTestNow)}));
    write(batch_of({logon_event("alice", "rdp", kTestNow, {"ts:1"})}));
    const std::string id = p_->sessions.resolve_keys({"ts:1"}).value();

    LogCapture log;
    // The trigger refuses any update to a session row. The logoff's change to alice's stored row
    // therefore fails with the parameter's refusal kind.
    p_->store.conn.exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON sessions BEGIN SELECT RAISE(" +
                        std::string(GetParam()) + ", 'refused'); END");
    Event logoff = make_test_event(Category::Session, "session.end", "logoff", kTestNow + 1min);
    logoff.session_keys = {"ts:1"};
    auto batch = batch_of({std::move(logoff)});
    batch.emplace_back(SetState{"winlog:System", "8"});
    EXPECT_EQ(write(std::move(batch)).status, BatchStatus::Committed);
    EXPECT_EQ(log.count("WARN login session could not be stored; it is written with a later batch session=" + id +
                        " error=refused"),
              1u);
    // Three events are stored and forwarded (agent.started, the logon and the logoff), even though
    // the session update failed.
    EXPECT_EQ(count("events"), 3);
    EXPECT_EQ(forwarder.forwarded.size(), 3u);
    EXPECT_EQ(column("SELECT value FROM state WHERE key = 'winlog:System'"), std::vector<std::string>{"8"});
    // The row still reads active because the ended status was never written.
    EXPECT_EQ(column("SELECT status FROM sessions"), std::vector<std::string>{"active"});
    // The ended session is still known and still to be written.
    ASSERT_TRUE(p_->sessions.session_map.contains(id));
    EXPECT_TRUE(p_->sessions.changed.contains(id));

    // Once the trigger is dropped, any later batch writes the pending row. The row then reads
    // "ended logoff", and the session leaves session_map.
    p_->store.conn.exec("DROP TRIGGER refuse");
    write(batch_of({make_test_event(Category::Auth, "a", "next", kTestNow + 2min)}));
    EXPECT_TRUE(chain_links_intact());
    EXPECT_EQ(column("SELECT status || ' ' || end_reason FROM sessions"), std::vector<std::string>{"ended logoff"});
    EXPECT_FALSE(p_->sessions.session_map.contains(id));
}

// ABORT undoes just the refused statement, and ROLLBACK takes the whole transaction with it; the
// session row must be retried in both cases.
INSTANTIATE_TEST_SUITE_P(Refusals, SessionRowRefusedAlone, ::testing::Values("ABORT", "ROLLBACK"));

// When SQLite rolls back the whole transaction for one event, nothing of
// the batch is committed row by row: the rest is written again without
// that event, from the last committed row, and the event is counted.
TEST_F(BatchTest, EventThatRollsTheTransactionBackIsLostAlone) {
    // A committed row first, so the rewrite after the rollback starts from a known last row.
    write(batch_of({make_test_event(Category::Agent, "agent.started", "first", kTestNow)}));
    refuse_events_with_message("lost", "ROLLBACK");
    // "lost" at +2s rolls the transaction back. "one" and "three" are written again without it and
    // stored, and lost.count becomes 1.
    const auto outcome = write(batch_of({make_test_event(Category::Auth, "a", "one", kTestNow + 1s),
                                         make_test_event(Category::Auth, "a", "lost", kTestNow + 2s),
                                         make_test_event(Category::Auth, "a", "three", kTestNow + 3s)}));
    EXPECT_EQ(outcome.status, BatchStatus::Committed);
    EXPECT_EQ(column("SELECT message FROM events ORDER BY id"), (std::vector<std::string>{"first", "one", "three"}));
    EXPECT_EQ(p_->lost.count, 1u);

    // The next batch records the loss.
    write(batch_of({make_test_event(Category::Auth, "a", "after", kTestNow + 4s)}));
    // The loss record is written ahead of the next batch's own event: agent.events_lost sits
    // between "three" and "after".
    EXPECT_EQ(column("SELECT action FROM events ORDER BY id"),
              (std::vector<std::string>{"agent.started", "a", "a", "agent.events_lost", "a"}));
    EXPECT_EQ(column("SELECT CAST(json_extract(details, '$.lost_events') AS TEXT) FROM events "
                     "WHERE action = 'agent.events_lost'"),
              std::vector<std::string>{"1"});
    EXPECT_TRUE(chain_links_intact());
}

TEST_F(BatchTest, BusyDatabaseKeepsTheBatchForTheNextAttempt) {
    LogCapture log;
    // A 20 ms busy timeout makes the write give up quickly while `other` holds an immediate
    // transaction, which keeps SQLite's write lock.
    p_->store.conn.set_busy_timeout(20ms);
    EventStore other = open_event_store(db_path());
    auto lock = std::make_optional<sql::Transaction>(other.conn, sql::Transaction::Kind::Immediate);

    const MonoTime t0 = clock_->monotonic();
    // Four held messages arriving 1 ms apart: two past events pushed out of time order, a state
    // value, and an event stamped a minute after kTestNow.
    p_->held.push_back({t0, make_test_event(Category::Auth, "a", "first", kTestNow - 1min)});
    p_->held.push_back({t0 + 1ms, SetState{"winlog:Security", "5"}});
    p_->held.push_back({t0 + 2ms, make_test_event(Category::Auth, "a", "young", kTestNow + 1min)});
    p_->held.push_back({t0 + 3ms, make_test_event(Category::Auth, "a", "second", kTestNow - 2min)});

    // A busy result leaves the held queue untouched: the same four entries with the same arrival
    // times and order. The SetState entry has no Event, hence the empty expected message.
    EXPECT_EQ(release_held_messages(*p_, false).status, BatchStatus::Busy);
    ASSERT_EQ(p_->held.size(), 4u);
    const std::vector<std::string> expected_order{"first", "", "young", "second"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(p_->held[i].arrival, t0 + std::chrono::milliseconds(i));
        const auto* e = std::get_if<Event>(&p_->held[i].message);
        EXPECT_EQ(e ? e->message : "", expected_order[i]);
    }
    // Busy is logged under its own warning, not as a failed write.
    EXPECT_EQ(log.count("event store write failed"), 0u);
    EXPECT_EQ(log.count("event store busy; batch kept for the next attempt"), 1u);

    lock.reset();
    // After the lock is released the retry commits. "second" (-2min) is stored before "first"
    // (-1min) and the state value is stored. In this call the event stamped a minute ahead is not
    // released and stays held alone.
    EXPECT_EQ(release_held_messages(*p_, false).status, BatchStatus::Committed);
    EXPECT_EQ(column("SELECT message FROM events ORDER BY id"), (std::vector<std::string>{"second", "first"}));
    EXPECT_EQ(column("SELECT value FROM state WHERE key = 'winlog:Security'"), std::vector<std::string>{"5"});
    ASSERT_EQ(p_->held.size(), 1u);  // the young event
    EXPECT_EQ(std::get<Event>(p_->held[0].message).message, "young");
}

// An alert whose details hold the rule and notify flag only when they are given. The process
// command line is set so the queued notification can be checked for it.
Event alert_event(Severity severity, std::optional<std::string> rule, std::optional<bool> notify) {
    Event e = make_test_event(Category::Alert, "alert.bruteforce", "brute force against alice", kTestNow);
    e.severity = severity;
    e.details = nlohmann::json::object();
    if (rule) e.set_detail("rule", *rule);
    if (notify) e.set_detail("notify", *notify);
    e.process = ProcessInfo{};
    e.process->command_line = "hydra";
    return e;
}

// One case: the alert's severity and optional details, whether a notification is expected, the
// rule text the log should show, and the rule the queued alert should carry.
struct NotifyCase {
    const char* name;
    Severity severity;
    std::optional<std::string> rule;
    std::optional<bool> notify;
    bool queued;
    std::string logged_rule;
    std::string alert_rule;
};

class AlertNotification : public BatchTest, public ::testing::WithParamInterface<NotifyCase> {};

TEST_P(AlertNotification, QueuesOnlyWhatShouldBeNotified) {
    const auto& c = GetParam();
    // A capacity of 4 leaves room for the single alert, so a missing notification means it was not
    // queued rather than that the queue was full.
    auto queue = make_notification_queue(4);
    p_->notifications = queue.sender;
    auto& forwarder = add_forwarder(*p_, "syslog");
    LogCapture log;
    write(batch_of({alert_event(c.severity, c.rule, c.notify)}));

    EXPECT_EQ(forwarder.forwarded.size(), 1u);
    EXPECT_EQ(log.count("brute force against alice"), 1u);
    EXPECT_EQ(log.count("rule=" + c.logged_rule), 1u);
    Notification n;
    // try_recv reports without blocking whether anything was queued.
    const bool queued = queue.receiver.try_recv(n) == RecvStatus::Value;
    ASSERT_EQ(queued, c.queued);
    if (!queued) return;
    const auto& a = std::get<SecurityAlert>(n);
    EXPECT_EQ(a.rule, c.alert_rule);
    // Event id 1 because the alert is the first row in a fresh store.
    EXPECT_EQ(a.event_id, 1);
    EXPECT_EQ(a.host, "host1");
    EXPECT_EQ(a.title, "brute force against alice");
    EXPECT_EQ(a.command_line, "hydra");
    EXPECT_EQ(a.severity, c.severity);
}

// High with no notify detail is queued and Medium is not. An explicit notify false keeps a
// Critical alert back, and notify true queues it. With no rule detail the log shows an empty rule
// and the queued alert takes the event's action as its rule.
INSTANTIATE_TEST_SUITE_P(
    Alerts, AlertNotification,
    ::testing::Values(
        NotifyCase{"High", Severity::High, "bruteforce", std::nullopt, true, "bruteforce", "bruteforce"},
        NotifyCase{"MediumBelowThreshold", Severity::Medium, "bruteforce", std::nullopt, false, "bruteforce", ""},
        NotifyCase{"NotifyFalse", Severity::Critical, "custom_x", false, false, "custom_x", ""},
        NotifyCase{"NotifyTrue", Severity::Critical, "custom_x", true, true, "custom_x", "custom_x"},
        NotifyCase{"NoRuleDetail", Severity::High, std::nullopt, std::nullopt, true, "", "alert.bruteforce"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatchTest, FullNotificationQueueStillStoresTheAlert) {
    // A capacity of 1 with two alerts: the second finds the queue full and is logged once, and
    // both alerts are still stored.
    auto queue = make_notification_queue(1);
    p_->notifications = queue.sender;
    LogCapture log;
    write(batch_of({alert_event(Severity::High, "r", std::nullopt), alert_event(Severity::High, "r", std::nullopt)}));
    EXPECT_EQ(count("events"), 2);
    EXPECT_EQ(log.count("notification queue full"), 1u);
}

TEST_F(BatchTest, FailingForwarderDoesNotStopTheOthers) {
    // The ndjson forwarder, added with the flag set, fails on each event. Each failure is logged
    // with its forwarder's name, and the syslog forwarder still receives both events.
    add_forwarder(*p_, "ndjson", true);
    auto& syslog = add_forwarder(*p_, "syslog");
    LogCapture log;
    write(batch_of({make_test_event(Category::Auth, "a", "one", kTestNow),
                    make_test_event(Category::Auth, "a", "two", kTestNow)}));
    EXPECT_EQ(syslog.forwarded.size(), 2u);
    EXPECT_EQ(log.count("forwarding failed"), 2u);
    EXPECT_EQ(log.count("forwarder=ndjson"), 2u);
}

TEST_F(BatchTest, SessionRowKeepsTheHostOfItsFirstWrite) {
    write(batch_of({logon_event("alice", "rdp", kTestNow, {"ts:1"})}));
    // The host changes between batches. The session row keeps host1 from its first write, while
    // the process event adds one command and its pid:5 key.
    p_->host = "renamed";
    Event p = process_event_of("sh", "sh", kTestNow + 1s, 5, {"ts:1"});
    write(batch_of({std::move(p)}));
    EXPECT_EQ(column("SELECT host || ' ' || commands || ' ' || keys FROM sessions"),
              std::vector<std::string>{R"(host1 1 ["ts:1","pid:5"])"});
}

// What the batch writes is what start-up reloads.
TEST_F(BatchTest, WrittenSessionsReloadAsTheyWere) {
    // The logon's user with a domain prefix, source port and auth method should come back
    // unchanged when the sessions are listed.
    Event logon = logon_event("CORP\\alice", "ssh", kTestNow, {"logon:0x1"}, "10.0.0.5");
    logon.set_detail("src_port", std::uint32_t{2222});
    logon.set_detail("auth_method", "publickey");
    write(batch_of({std::move(logon), process_event_of("sh", "sh", kTestNow + 1s, 9, {"logon:0x1"})}));
    const LoginSession& live = p_->sessions.session_map.begin()->second;

    EventStore r = reader();
    const auto stored = list_sessions(r.conn, std::nullopt, true, std::nullopt, 10);
    ASSERT_EQ(stored.size(), 1u);
    const LoginSession& s = stored[0];
    EXPECT_EQ(s.id, live.id);
    EXPECT_EQ(s.user, "CORP\\alice");
    EXPECT_EQ(s.src_port, 2222);
    EXPECT_EQ(s.auth_method, "publickey");
    EXPECT_EQ(s.start_ts, kTestNow);
    EXPECT_EQ(s.last_activity, kTestNow + 1s);
    EXPECT_EQ(s.status, SessionStatus::Active);
    EXPECT_EQ(s.keys, live.keys);
    // base_keys is 1 because only the logon's key counts. The pid:9 key added by the process event
    // is also in keys, as the reloaded table shows by resolving it.
    EXPECT_EQ(s.base_keys, 1u);
    EXPECT_EQ(s.commands, 1u);

    SessionTable reloaded;
    // A table loaded from the stored row alone resolves pid:9 to the live session's id.
    reloaded.load(s);
    EXPECT_EQ(reloaded.resolve_keys({"pid:9"}), live.id);
}

TEST_F(BatchTest, EndedSessionIsWrittenOnceAndForgotten) {
    Event logon = logon_event("alice", "rdp", kTestNow, {"logon:0x1"});
    Event logoff = make_test_event(Category::Session, "session.end", "logoff", kTestNow + 1h);
    logoff.session_keys = {"logon:0x1"};
    // The logoff is passed first, but sorting by time puts the logon an hour earlier. The session
    // opens and ends within the batch, its row is written once as ended, and it leaves the map.
    write(batch_of({std::move(logoff), std::move(logon)}));  // sorted: logon first
    EXPECT_TRUE(p_->sessions.session_map.empty());
    EXPECT_EQ(column("SELECT status FROM sessions"), std::vector<std::string>{"ended"});
    EXPECT_EQ(count("events"), 2);

    Event late = make_test_event(Category::Session, "session.end", "logoff", kTestNow + 2h);
    late.session_keys = {"logon:0x1"};
    // A later logoff for the forgotten key stores nothing: the event count stays at 2.
    write(batch_of({std::move(late)}));
    EXPECT_EQ(count("events"), 2);
}

}  // namespace
}  // namespace tw
