// The pipeline over a store that refuses events for reasons other than
// room. A store that refuses every event (each damage of
// support/store_damage.hpp: a settings row planted in the full-text index,
// a damaged page, a trigger or schema change that stops every insert, a
// file put in the store's place) is waited out like a full disk: nothing is processed
// twice, nothing is lost while the backlog has room, `doctor`'s note says
// why, and a stop counts what still waits for the next start. An event
// the store refuses alone while it takes the others is lost, counted and
// recorded, and never holds up the rest.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "log_capture.hpp"
#include "platform/path_text.hpp"
#include "security/pipeline/batch_transaction.hpp"
#include "security/pipeline/kept_loss.hpp"
#include "security/pipeline/pipeline_fixture.hpp"
#include "security/pipeline/pipeline_thread.hpp"
#include "storage/store_location.hpp"
#include "storage/store_lock.hpp"
#include "support/store_damage.hpp"

namespace tw {
namespace {

class StoreRefusalsTest : public PipelineTest {
protected:
    void SetUp() override { open_pipeline(); }

    void open_pipeline() {
        loop_.reset();
        p_ = make_pipeline();
        // What an earlier stop kept, as start-up hands it over.
        p_->kept_loss_file = kept_loss_path(db_path());
        p_->kept_loss = take_kept_loss(p_->kept_loss_file, p_->lost);
        if (!lock_) lock_.emplace(*platform::ExclusiveFileLock::try_acquire(store_lock_path(db_path())));
        p_->store_lock = lock_;
        loop_.emplace(channel_.receiver, *p_, running_, kSteppedTimings);
        loop_->start();
    }

    // Another program's connection to the store.
    sql::Db other() { return sql::Db::open(platform::utf8_from_path(db_path()), SQLITE_OPEN_READWRITE); }

    // Makes every later insert into the events fail, as another program
    // (or the disk) would, and undoes it.
    // False where this system allows no such damage.
    bool damage(StoreDamage::Kind how) {
        store_damage_.emplace(db_path(), how);
        return store_damage_->damage();
    }
    void repair() { store_damage_->repair(); }

    void send(const std::string& message, UtcTime ts) {
        ASSERT_TRUE(send_event(channel_.sender, make_test_event(Category::Process, "process.start", message, ts)));
    }

    std::vector<std::string> messages() { return column("SELECT message FROM events ORDER BY id"); }

    Channel<PipelineMessage> channel_ = make_event_channel();
    RunningFlag running_;
    std::optional<StoreLock> lock_;
    std::unique_ptr<SecurityPipeline> p_;
    std::optional<PipelineLoop> loop_;
    std::optional<StoreDamage> store_damage_;
};

class WholeStoreRefusal : public StoreRefusalsTest, public ::testing::WithParamInterface<StoreDamage::Kind> {};

TEST_P(WholeStoreRefusal, EventsWaitAndAreCountedOnlyWhenTheyCannotWait) {
    LogCapture log;
    send("before", kTestNow - 2min);
    ASSERT_TRUE(loop_->iterate());
    ASSERT_EQ(messages(), (std::vector<std::string>{"ServerBrennock 0.1.7 started", "before"}));

    if (!damage(GetParam())) GTEST_SKIP() << "this system allows no such damage";
    for (int i = 0; i < 3; ++i) send("kept " + std::to_string(i), kTestNow - 1min + std::chrono::seconds(i));
    ASSERT_TRUE(loop_->iterate());
    // Kept, processed, not lost; `doctor` learns why nothing is recorded.
    ASSERT_TRUE(p_->unwritten);
    EXPECT_TRUE(p_->lost.empty());
    EXPECT_TRUE(p_->health->store_failing());
    const std::optional<NotRecording> noted = store_not_recording(db_path());
    ASSERT_TRUE(noted);
    EXPECT_EQ(noted->since, state_time_text(kTestNow));
    EXPECT_FALSE(noted->reason.empty());
    EXPECT_EQ(noted->held, 3u);
    EXPECT_EQ(noted->lost, 0u);
    EXPECT_EQ(log.count("failed to process event"), 0u);
    EXPECT_EQ(log.count("batch dropped"), 0u);
    EXPECT_EQ(log.count("WARN event store cannot be written; events are kept and written when it can"), 1u);

    // Tried again after its wait, refused again; then repaired.
    clock_->advance(1s);
    ASSERT_TRUE(loop_->iterate());
    EXPECT_TRUE(p_->unwritten);
    repair();
    clock_->advance(2s);
    ASSERT_TRUE(loop_->iterate());
    EXPECT_FALSE(p_->unwritten);
    EXPECT_EQ(messages(), (std::vector<std::string>{"ServerBrennock 0.1.7 started", "before", "kept 0", "kept 1",
                                                    "kept 2"}));
    EXPECT_TRUE(chain_links_intact());
    EXPECT_FALSE(store_not_recording(db_path()));
    EXPECT_EQ(log.count("failed to process event"), 0u);

    // Damaged again and stopped: what waits is counted for the next start,
    // which records it once the store is repaired.
    ASSERT_TRUE(damage(GetParam()));
    send("at the stop", kTestNow - 30s);
    ASSERT_TRUE(loop_->iterate());
    loop_->stop();
    const std::optional<LostEvents> kept = read_kept_loss(kept_loss_path(db_path()));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->count, 1u);
    repair();
    open_pipeline();
    EXPECT_EQ(column("SELECT CAST(json_extract(details, '$.lost_events') AS TEXT) FROM events "
                     "WHERE action = 'agent.events_lost'"),
              std::vector<std::string>{"1"});
    EXPECT_FALSE(std::filesystem::exists(kept_loss_path(db_path())));
    EXPECT_TRUE(chain_links_intact());
}

INSTANTIATE_TEST_SUITE_P(Damages, WholeStoreRefusal, ::testing::ValuesIn(StoreDamage::kKinds),
                         [](const auto& info) { return StoreDamage::name(info.param); });

// Ways the store refuses one event while it takes the others.
struct AloneRefusal {
    const char* name;
    const char* plant;  // SQL run by another program
    const char* error;
};

class EventRefusedAlone : public StoreRefusalsTest, public ::testing::WithParamInterface<AloneRefusal> {};

TEST_P(EventRefusedAlone, IsLostAndCountedAndTheOthersAreStored) {
    other().exec(GetParam().plant);
    LogCapture log;
    send("one", kTestNow - 3min);
    send("poison", kTestNow - 2min);
    send("three", kTestNow - 1min);
    ASSERT_TRUE(loop_->iterate());
    EXPECT_FALSE(p_->unwritten);
    EXPECT_FALSE(p_->refusing());
    EXPECT_EQ(log.count("WARN failed to process event; it is counted as lost error=" + std::string(GetParam().error)),
              1u);
    // `doctor` is told at once, and the loss is recorded with the next
    // iteration.
    std::optional<NotRecording> noted = store_not_recording(db_path());
    ASSERT_TRUE(noted);
    EXPECT_EQ(noted->lost, 1u);
    ASSERT_TRUE(loop_->iterate());
    EXPECT_EQ(column("SELECT action || ' ' || message FROM events ORDER BY id"),
              (std::vector<std::string>{"agent.started ServerBrennock 0.1.7 started", "process.start one",
                                        "process.start three",
                                        "agent.events_lost 1 event could not be stored and was lost (event times "
                                        "2026-03-05 09:58:00 to 2026-03-05 09:58:00 UTC)"}));
    EXPECT_EQ(column("SELECT json_extract(details, '$.error') FROM events WHERE action = 'agent.events_lost'"),
              std::vector<std::string>{GetParam().error});
    EXPECT_TRUE(chain_links_intact());
    // Recording a loss is no sign that events are recorded again; the next
    // event stored is.
    EXPECT_TRUE(store_not_recording(db_path()));
    send("four", kTestNow - 10s);
    ASSERT_TRUE(loop_->iterate());
    EXPECT_FALSE(store_not_recording(db_path()));
    EXPECT_EQ(count("events"), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, EventRefusedAlone,
    ::testing::Values(
        AloneRefusal{"AbortingTrigger",
                     "CREATE TRIGGER refuse BEFORE INSERT ON events WHEN NEW.message = 'poison' "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                     "refused"},
        AloneRefusal{"RollingBackTrigger",
                     "CREATE TRIGGER refuse BEFORE INSERT ON events WHEN NEW.message = 'poison' "
                     "BEGIN SELECT RAISE(ROLLBACK, 'refused'); END",
                     "refused"},
        // FAIL keeps the row the statement inserted before failing.
        AloneRefusal{"FailingAfterItsInsert",
                     "CREATE TRIGGER refuse AFTER INSERT ON events WHEN NEW.message = 'poison' "
                     "BEGIN SELECT RAISE(FAIL, 'refused'); END",
                     "refused"}),
    [](const auto& info) { return std::string(info.param.name); });

// Among many events, those refused alone are left out wherever they fall
// (with the row a FAIL leaves behind), and the chain runs through all the
// others in order.
TEST_F(StoreRefusalsTest, ManyEventsWithSomeRefusedAlone) {
    other().exec("CREATE TRIGGER refuse AFTER INSERT ON events WHEN NEW.message LIKE 'poison%' "
                 "BEGIN SELECT RAISE(FAIL, 'refused'); END");
    std::vector<std::string> expected{"ServerBrennock 0.1.7 started"};
    for (int i = 0; i < 200; ++i) {
        const bool poison = i == 0 || i == 63 || i == 64 || i == 130 || i == 199;
        const std::string message = (poison ? "poison " : "event ") + std::to_string(i);
        if (!poison) expected.push_back(message);
        send(message, kTestNow - 10min + std::chrono::seconds(i));
    }
    ASSERT_TRUE(loop_->iterate());
    EXPECT_EQ(messages(), expected);
    EXPECT_EQ(p_->lost.count, 5u);
    EXPECT_TRUE(chain_links_intact());
}

}  // namespace
}  // namespace tw
