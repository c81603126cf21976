// The pipeline over a store that refuses writes, as a full disk or a
// failing one does: the batch is kept as processed and written once the
// store takes it, nothing is processed twice, the file rows go with their
// events, and what had to be dropped past the bound is recorded as an
// "agent.events_lost" event once writes succeed again.
#include <gtest/gtest.h>

#include "failing_vfs.hpp"
#include "security/pipeline/batch_transaction.hpp"
#include "security/pipeline/hold_queue.hpp"
#include "security/pipeline/kept_loss.hpp"
#include "security/pipeline/pipeline_fixture.hpp"
#include "security/pipeline/pipeline_thread.hpp"
#include "storage/agent_state.hpp"
#include "storage/fim_files.hpp"
#include "storage/store_location.hpp"
#include "storage/store_lock.hpp"

namespace tw {
namespace {

FileChange file_change(const std::string& path, UtcTime ts, const std::string& sha256) {
    FimFileRecord row;
    row.path = path;
    row.sha256 = sha256;
    row.size = 1;
    row.mtime = 1;
    row.mode = 0;
    return FileChange{file_event(path, ts), FileRowChange{path, row}};
}

class RefusedStoreTest : public PipelineTest {
protected:
    void SetUp() override {
        p_ = std::make_unique<SecurityPipeline>(vfs_.open(db_path()), config_, clock_);
        p_->sessions = SessionTable(counting_uuids());
    }

    BatchOutcome write(std::vector<PipelineMessage> batch) { return process_batch(*p_, batch); }

    std::optional<std::string> fim_sha(const std::string& path) {
        EventStore r = reader();
        auto row = fim_read_record(r.conn, path);
        return row ? row->sha256 : std::nullopt;
    }

    FailingVfs vfs_;  // outlives the pipeline's connection
    std::unique_ptr<SecurityPipeline> p_;
};

struct RefusalCase {
    const char* name;
    FailingVfs::Writes writes;
    const char* error;
};

class KeptBatch : public RefusedStoreTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(KeptBatch, IsWrittenOnceTheStoreTakesItWithoutProcessingTwice) {
    auto& forwarder = add_forwarder(*p_, "ndjson");
    ASSERT_EQ(write({make_test_event(Category::Agent, "agent.started", "started", kTestNow)}).status,
              BatchStatus::Committed);

    LogCapture log;
    vfs_.set_writes(GetParam().writes);
    std::vector<PipelineMessage> batch;
    batch.emplace_back(logon_event("alice", "ssh", kTestNow + 1s, {"ts:1"}, "203.0.113.5"));
    batch.emplace_back(process_event_of("vim", "vim /etc/hosts", kTestNow + 2s, 42, {"ts:1"}));
    FileChange change = file_change("/etc/hosts", kTestNow + 3s, "b1");
    const auto settlement = change.row.settlement;
    batch.emplace_back(std::move(change));
    batch.emplace_back(SetState{"winlog:Security", "9"});

    BatchOutcome outcome = process_batch(*p_, batch);
    EXPECT_EQ(outcome.status, BatchStatus::Refused);
    EXPECT_EQ(outcome.error, GetParam().error);
    EXPECT_TRUE(batch.empty());
    ASSERT_TRUE(p_->unwritten);
    EXPECT_TRUE(p_->health->store_failing());
    EXPECT_FALSE(settlement->settled());
    EXPECT_EQ(count("events"), 1);
    EXPECT_EQ(log.count("WARN event store cannot be written; events are kept and written when it can"), 1u);
    ASSERT_TRUE(p_->trouble);
    EXPECT_EQ(p_->trouble->retry_at, clock_->monotonic() + 1s);

    // Refused again: still kept, a longer wait, no second warning.
    std::vector<PipelineMessage> none;
    EXPECT_EQ(process_batch(*p_, none).status, BatchStatus::Refused);
    EXPECT_EQ(p_->trouble->retry_at, clock_->monotonic() + 2s);
    EXPECT_EQ(log.count("WARN event store cannot be written"), 1u);

    vfs_.set_writes(FailingVfs::Writes::Work);
    EXPECT_EQ(process_batch(*p_, none).status, BatchStatus::Committed);
    EXPECT_FALSE(p_->unwritten);
    EXPECT_FALSE(p_->trouble);
    EXPECT_FALSE(p_->health->store_failing());
    EXPECT_EQ(log.count("INFO event store writable again; the kept events are stored"), 1u);
    EXPECT_EQ(column("SELECT action FROM events ORDER BY id"),
              (std::vector<std::string>{"agent.started", "session.start", "process.start", "file.modified",
                                        "alert.sensitive_file"}));
    // The alert still names its trigger.
    EXPECT_EQ(column("SELECT CAST(json_extract(details, '$.trigger_event_id') AS TEXT) FROM events WHERE id = 5"),
              std::vector<std::string>{"4"});
    EXPECT_TRUE(chain_links_intact());
    EXPECT_EQ(forwarder.forwarded.size(), 5u);
    // Each event was processed once: one command, one file change and one
    // alert in the session, one visit from the address, nothing lost.
    EXPECT_EQ(column("SELECT commands || ' ' || file_changes || ' ' || alerts FROM sessions"),
              std::vector<std::string>{"1 1 1"});
    EXPECT_EQ(column("SELECT user || ' ' || src_ip || ' ' || count FROM known_sources"),
              std::vector<std::string>{"alice 203.0.113.5 1"});
    EXPECT_EQ(column("SELECT value FROM state WHERE key = 'winlog:Security'"), std::vector<std::string>{"9"});
    EXPECT_EQ(fim_sha("/etc/hosts"), "b1");
    EXPECT_EQ(settlement->state(), RowSettlement::State::Committed);
    EXPECT_TRUE(p_->lost.empty());
    EXPECT_EQ(count("events WHERE action = 'agent.events_lost'"), 0);
}

INSTANTIATE_TEST_SUITE_P(Refusals, KeptBatch,
                         ::testing::Values(RefusalCase{"Full", FailingVfs::Writes::Full, "database or disk is full"},
                                           RefusalCase{"IoError", FailingVfs::Writes::IoError, "disk I/O error"},
                                           RefusalCase{"ReadOnly", FailingVfs::Writes::ReadOnly,
                                                       "attempt to write a readonly database"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The lock file tells `doctor` from the first batch the store refuses
// that nothing is recorded: since when, why (the kind of failure: a store
// another program holds is not one that refuses writes), how many events
// wait in memory, how many were lost. Each attempt brings the counts up
// to date; the next commit clears the note.
struct NotedRefusal {
    const char* name;
    FailingVfs::Writes writes;  // Work: another connection holds the write lock
    const char* reason;
};

class RefusalNote : public RefusedStoreTest, public ::testing::WithParamInterface<NotedRefusal> {};

TEST_P(RefusalNote, IsInTheLockFileUntilTheNextCommit) {
    std::optional<platform::ExclusiveFileLock> held = platform::ExclusiveFileLock::try_acquire(store_lock_path(db_path()));
    ASSERT_TRUE(held);
    p_->store_lock.emplace(std::move(*held));
    ASSERT_EQ(write({make_test_event(Category::Agent, "agent.started", "started", kTestNow)}).status,
              BatchStatus::Committed);
    EXPECT_FALSE(store_not_recording(db_path()));

    const NotedRefusal& c = GetParam();
    // Another program in the middle of a write, holding the store beyond
    // the pipeline's wait.
    std::optional<EventStore> other;
    if (c.writes == FailingVfs::Writes::Work) {
        p_->store.conn.set_busy_timeout(std::chrono::milliseconds(0));
        other.emplace(open_event_store(db_path()));
        other->conn.exec("BEGIN IMMEDIATE");
    }
    vfs_.set_writes(c.writes);
    auto hold = [&](int n) {
        for (int i = 0; i < n; ++i)
            p_->held.push_back(HeldMessage{clock_->monotonic(), make_test_event(Category::Process, "process.start",
                                                                                "started", clock_->now_utc())});
    };
    hold(3);
    release_held_messages(*p_, true);
    std::optional<NotRecording> noted = store_not_recording(db_path());
    ASSERT_TRUE(noted);
    EXPECT_EQ(noted->since, state_time_text(kTestNow));
    EXPECT_EQ(noted->reason, c.reason);
    EXPECT_EQ(noted->held, 3u);
    EXPECT_EQ(noted->lost, 0u);

    // Refused again later: the same start, the counts of now.
    clock_->advance(5s);
    hold(1);
    release_held_messages(*p_, true);
    noted = store_not_recording(db_path());
    ASSERT_TRUE(noted);
    EXPECT_EQ(noted->since, state_time_text(kTestNow));
    EXPECT_EQ(noted->held, 4u);
    EXPECT_EQ(noted->lost, 0u);

    // Whoever reads that the store is writable again (said where the
    // refused events waited) finds the note gone.
    std::vector<bool> noted_when_writable;
    log::install_for_tests(log::Filter::at_level(log::Level::Debug), [&](const std::string& line) {
        if (line.find("event store writable again") != std::string::npos)
            noted_when_writable.push_back(store_not_recording(db_path()).has_value());
    });
    vfs_.set_writes(FailingVfs::Writes::Work);
    if (other) other->conn.exec("COMMIT");
    clock_->advance(20s);
    EXPECT_EQ(release_held_messages(*p_, true).status, BatchStatus::Committed);
    log::uninstall_for_tests();
    EXPECT_FALSE(store_not_recording(db_path()));
    // (A busy store is no failing one: nothing says it is writable again.)
    EXPECT_EQ(noted_when_writable, !other ? std::vector<bool>{false} : std::vector<bool>{});
    EXPECT_EQ(count("events WHERE action = 'process.start'"), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalNote,
    ::testing::Values(
        NotedRefusal{"Full", FailingVfs::Writes::Full,
                     "full: the disk holding the store has no room left (database or disk is full)"},
        NotedRefusal{"IoError", FailingVfs::Writes::IoError,
                     "failing: the store's disk reports an I/O error (disk I/O error)"},
        NotedRefusal{"ReadOnly", FailingVfs::Writes::ReadOnly,
                     "read-only: the store may not be written (attempt to write a readonly database)"},
        NotedRefusal{"Busy", FailingVfs::Writes::Work,
                     "busy: another program holds the store's write lock (database is locked)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A text holding the separator of the hashed fields is stored escaped,
// and only once: the kept batch written later is not escaped again. What
// is forwarded is what was stored.
TEST_F(RefusedStoreTest, KeptEventIsStoredEscapedOnce) {
    auto& forwarder = add_forwarder(*p_, "ndjson");
    Event e = make_test_event(Category::Agent, "agent.note", "note a\x1F" "b \\u{1f}", kTestNow);
    e.user = "svc\x1F";
    vfs_.set_writes(FailingVfs::Writes::Full);
    std::vector<PipelineMessage> batch;
    batch.emplace_back(std::move(e));
    ASSERT_EQ(process_batch(*p_, batch).status, BatchStatus::Refused);
    ASSERT_TRUE(p_->unwritten);

    vfs_.set_writes(FailingVfs::Writes::Work);
    std::vector<PipelineMessage> none;
    ASSERT_EQ(process_batch(*p_, none).status, BatchStatus::Committed);
    EXPECT_EQ(column("SELECT user || ' | ' || message FROM events"),
              std::vector<std::string>{"svc\\u{1f} | note a\\u{1f}b \\\\u{1f}"});
    ASSERT_EQ(forwarder.forwarded.size(), 1u);
    EXPECT_EQ(forwarder.forwarded[0].user, "svc\\u{1f}");
    EXPECT_EQ(forwarder.forwarded[0].message, "note a\\u{1f}b \\\\u{1f}");
    EXPECT_EQ(column("SELECT hash FROM events"), std::vector<std::string>{*forwarder.forwarded[0].hash});
}

// A file row is written only with its event, and two changes of one file
// in the order they were found, whatever their times say.
TEST_F(RefusedStoreTest, FileRowsGoWithTheirEventsOnly) {
    p_->store.conn.exec(
        "CREATE TEMP TRIGGER refuse BEFORE INSERT ON events WHEN NEW.message = 'file modified: /b' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    std::vector<PipelineMessage> batch;
    batch.emplace_back(file_change("/a", kTestNow + 3s, "a1"));
    FileChange refused = file_change("/b", kTestNow + 2s, "b1");
    const auto refused_settlement = refused.row.settlement;
    batch.emplace_back(std::move(refused));
    batch.emplace_back(file_change("/a", kTestNow + 1s, "a2"));
    EXPECT_EQ(process_batch(*p_, batch).status, BatchStatus::Committed);
    EXPECT_EQ(fim_sha("/a"), "a2");
    EXPECT_EQ(fim_sha("/b"), std::nullopt);
    EXPECT_EQ(refused_settlement->state(), RowSettlement::State::Dropped);
}

// A file row the store refuses alone is dropped: its event is stored,
// and the file is checked again (the monitor compares it with what it
// last committed).
TEST_F(RefusedStoreTest, FileRowRefusedAloneIsDroppedAndItsEventStored) {
    p_->store.conn.exec(
        "CREATE TEMP TRIGGER refuse BEFORE INSERT ON fim_files BEGIN SELECT RAISE(ABORT, 'refused'); END");
    FileChange change = file_change("/a", kTestNow - 5s, "a1");
    const auto settlement = change.row.settlement;
    std::vector<PipelineMessage> batch;
    batch.emplace_back(make_test_event(Category::Auth, "a", "other", kTestNow - 7s));
    batch.emplace_back(std::move(change));
    LogCapture log;
    EXPECT_EQ(process_batch(*p_, batch).status, BatchStatus::Committed);
    EXPECT_EQ(settlement->state(), RowSettlement::State::Dropped);
    EXPECT_EQ(column("SELECT message FROM events ORDER BY id"),
              (std::vector<std::string>{"other", "file modified: /a"}));
    EXPECT_EQ(fim_sha("/a"), std::nullopt);
    EXPECT_TRUE(p_->lost.empty());
    EXPECT_EQ(log.count("WARN file record could not be stored; the file is checked again path=/a error=refused"), 1u);
}

// While the store refuses writes, the loop keeps draining the channel:
// up to its bound into the hold queue, beyond it into the count of lost
// events, which the first batch after the store recovers records.
TEST_F(RefusedStoreTest, PastTheBoundEventsAreDroppedAndTheLossIsRecorded) {
    auto channel = make_event_channel();
    RunningFlag running;
    p_->max_held_while_refused = 3;
    PipelineLoop loop(channel.receiver, *p_, running, kSteppedTimings);
    loop.start();

    LogCapture log;
    vfs_.set_writes(FailingVfs::Writes::Full);
    ASSERT_TRUE(send_event(channel.sender, make_test_event(Category::Auth, "a", "kept", kTestNow - 1min)));
    ASSERT_TRUE(loop.iterate());
    ASSERT_TRUE(p_->unwritten);

    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(send_event(channel.sender, make_test_event(Category::Auth, "a", "n" + std::to_string(i),
                                                               kTestNow - 50s + std::chrono::seconds(i))));
    FileChange change = file_change("/etc/hosts", kTestNow - 30s, "h1");
    const auto settlement = change.row.settlement;
    ASSERT_TRUE(send_file_change(channel.sender, std::move(change)));
    ASSERT_TRUE(loop.iterate());
    EXPECT_EQ(p_->held.size(), 3u);
    EXPECT_EQ(p_->lost.count, 8u);
    EXPECT_EQ(settlement->state(), RowSettlement::State::Dropped);
    EXPECT_EQ(log.count("ERROR event store cannot be written and the backlog is full; new events are dropped and "
                        "counted held=3"),
              1u);
    EXPECT_EQ(count("events"), 1);

    // The store takes writes again; the next attempt is due after a second.
    vfs_.set_writes(FailingVfs::Writes::Work);
    ASSERT_TRUE(loop.iterate());
    EXPECT_EQ(count("events"), 1);
    clock_->advance(1s);
    ASSERT_TRUE(loop.iterate());
    EXPECT_EQ(column("SELECT message FROM events ORDER BY id"),
              (std::vector<std::string>{"ServerBrennock 0.1.7 started", "kept", "n0", "n1", "n2",
                                        "8 events could not be stored and were lost (event times 2026-03-05 "
                                        "09:59:13 to 2026-03-05 09:59:30 UTC)"}));
    EXPECT_EQ(column("SELECT action || ' ' || severity FROM events ORDER BY id DESC LIMIT 1"),
              std::vector<std::string>{"agent.events_lost 3"});
    EXPECT_TRUE(p_->lost.empty());
    EXPECT_TRUE(chain_links_intact());
    EXPECT_FALSE(p_->health->store_failing());
}

// What the store still refuses when the pipeline stops is lost, and said.
TEST_F(RefusedStoreTest, StopWithARefusingStoreSaysWhatIsLost) {
    auto channel = make_event_channel();
    RunningFlag running;
    PipelineLoop loop(channel.receiver, *p_, running, kSteppedTimings);
    loop.start();
    vfs_.set_writes(FailingVfs::Writes::IoError);
    ASSERT_TRUE(send_event(channel.sender, make_test_event(Category::Auth, "a", "kept", kTestNow - 1min)));
    ASSERT_TRUE(loop.iterate());
    ASSERT_TRUE(send_event(channel.sender, make_test_event(Category::Auth, "a", "held", kTestNow - 1min)));
    ASSERT_TRUE(loop.iterate());
    LogCapture log;
    loop.stop();
    EXPECT_EQ(log.count("ERROR event store write failed; batch dropped error=disk I/O error events=2"), 1u);
    EXPECT_EQ(count("events"), 1);
}

// What the store still refuses at the stop, the agent's own start event
// included, is counted into the file beside the store for the next start;
// a stop that lost nothing leaves no such file.
TEST_F(RefusedStoreTest, StopKeepsTheLossForTheNextStart) {
    p_->kept_loss_file = kept_loss_path(db_path());
    auto channel = make_event_channel();
    RunningFlag running;
    PipelineLoop loop(channel.receiver, *p_, running, PipelineTimings{std::chrono::milliseconds(1)});
    vfs_.set_writes(FailingVfs::Writes::Full);
    loop.start();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(send_event(channel.sender, make_test_event(Category::Process, "process.start", "p",
                                                               kTestNow - 10min + std::chrono::minutes(i))));
    ASSERT_TRUE(loop.iterate());
    LogCapture log;
    loop.stop();
    EXPECT_EQ(count("events"), 0);
    const std::optional<LostEvents> kept = read_kept_loss(p_->kept_loss_file);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->count, 4u);
    EXPECT_EQ(kept->first, kTestNow - 10min);
    EXPECT_EQ(kept->last, kTestNow);
    EXPECT_EQ(kept->error, "database or disk is full");
    EXPECT_EQ(log.count("INFO the count of lost events is kept for the next start events=4"), 1u);

    std::filesystem::remove(p_->kept_loss_file);
    vfs_.set_writes(FailingVfs::Writes::Work);
    auto next = std::make_unique<SecurityPipeline>(vfs_.open(db_path()), config_, clock_);
    next->kept_loss_file = kept_loss_path(db_path());
    PipelineLoop clean(channel.receiver, *next, running, PipelineTimings{std::chrono::milliseconds(1)});
    clean.start();
    clean.stop();
    EXPECT_FALSE(std::filesystem::exists(next->kept_loss_file));
}

// A stop whose count of lost events cannot be kept leaves no clean-stop
// mark, though the store takes the mark: the next start's offline notice
// then covers this run. Kept, the mark says when the stop was. (The store
// refuses every event through a trigger, its state rows it still takes;
// the count's folder is missing or not.)
TEST_F(RefusedStoreTest, ACountThatCannotBeKeptLeavesNoCleanStopMark) {
    struct Case {
        const char* name;
        std::filesystem::path kept_loss_file;
        bool marked;
    };
    const Case cases[] = {
        {"count kept", kept_loss_path(db_path()), true},
        {"count not kept", dir_.path() / "no such folder" / "brennock.db.lost", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = make_pipeline();
        p->kept_loss_file = c.kept_loss_file;
        auto channel = make_event_channel();
        RunningFlag running;
        PipelineLoop loop(channel.receiver, *p, running, kSteppedTimings);
        loop.start();
        p->store.conn.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT, 'refused'); END");
        p->lost.add(make_test_event(Category::Auth, "auth.failure", "lost", kTestNow - 1min));
        p->lost.error = "refused";
        LogCapture log;
        loop.stop();
        EXPECT_EQ(log.count("ERROR the count of lost events cannot be kept"), c.marked ? 0u : 1u);
        const std::vector<std::string> mark =
            column("SELECT value FROM state WHERE key = '" + std::string(kStateCleanStop) + "'");
        ASSERT_EQ(mark.size(), 1u);
        EXPECT_EQ(!mark[0].empty(), c.marked) << mark[0];
        std::filesystem::remove(kept_loss_path(db_path()));
    }
}

}  // namespace
}  // namespace tw
