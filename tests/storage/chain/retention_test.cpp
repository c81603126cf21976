#include "storage/chain/retention.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "config/config.hpp"
#include "storage/agent_state.hpp"
#include "storage/verify/store_verifier.hpp"
#include "storage/content_blobs.hpp"
#include "storage/store_fixture.hpp"
#include "util/log.hpp"
#include "util/timestamp.hpp"

namespace tw {
namespace {

using namespace std::chrono;

constexpr hours kDay{24};

class RetentionTest : public StoreTest {
protected:
    void SetUp() override {
        store_.emplace(open());
        log::install_for_tests(log::Filter::at_level(log::Level::Info),
                               [this](const std::string& line) { lines_.push_back(line.substr(28)); });
    }
    void TearDown() override { log::uninstall_for_tests(); }

    // One event per age, in this order (ids follow the order, not the age).
    void append_aged(const std::vector<minutes>& ages, std::optional<std::string> after_sha = std::nullopt) {
        std::vector<Event> events;
        for (auto age : ages) {
            Event e = sample_event("event");
            e.ts = clock_.now_utc() - age;
            e.after_sha = after_sha;
            events.push_back(std::move(e));
        }
        append_events(*store_, events);
    }
    void append_aged(int count, minutes age) { append_aged(std::vector<minutes>(static_cast<std::size_t>(count), age)); }

    std::vector<std::int64_t> ids() {
        std::vector<std::int64_t> out;
        auto st = store_->conn.prepare("SELECT id FROM events ORDER BY id");
        while (st.step()) out.push_back(st.int64(0));
        return out;
    }
    std::string hash_of(std::int64_t id) {
        return *store_->conn.query_one<std::string>("SELECT hash FROM events WHERE id = ?", id);
    }
    std::string verify() {
        Config config;
        config.security.database = db_path().string();
        std::ostringstream out, err;
        EXPECT_EQ(run_verify(config, out, err), 0) << out.str() << err.str();
        return out.str();
    }
    std::optional<std::uint64_t> prune(std::uint32_t days = 30) { return prune_retention(*store_, days, clock_); }

    FakeClock clock_{sys_days(2026y / 3 / 5) + 12h, MonoTime(hours(48))};
    std::optional<EventStore> store_;
    std::vector<std::string> lines_;
};

TEST_F(RetentionTest, RemovesTheOldPrefixAndRecordsTheAnchor) {
    append_aged(40, 31 * kDay);
    append_aged(60, 29 * kDay);
    const std::string anchor = hash_of(40);

    EXPECT_EQ(prune(), 40u);
    EXPECT_EQ(ids().front(), 41);
    EXPECT_EQ(ids().size(), 60u);
    EXPECT_EQ(get_state(store_->conn, kStateChainAnchor), anchor);
    EXPECT_EQ(lines_, (std::vector<std::string>{" INFO pruned old events deleted=40 retention_days=30"}));
    EXPECT_EQ(verify().substr(0, 30), "Checked 60 events (#41 .. #100");

    // Nothing older than the cutoff remains: no log line, anchor unchanged.
    lines_.clear();
    EXPECT_EQ(prune(), 0u);
    EXPECT_TRUE(lines_.empty());
    EXPECT_EQ(get_state(store_->conn, kStateChainAnchor), anchor);
}

TEST_F(RetentionTest, StopsAtTheFirstEventWithinRetention) {
    // Times out of id order: event 42 is recent, event 45 old.
    std::vector<minutes> ages(41, 40 * kDay);
    ages.insert(ages.end(), {kDay, 40 * kDay, 40 * kDay, 40 * kDay});
    ages.insert(ages.end(), 55, kDay);
    append_aged(ages);
    EXPECT_EQ(prune(), 41u);
    EXPECT_EQ(ids().front(), 42);
    EXPECT_EQ(ids().size(), 59u);
    verify();
}

TEST_F(RetentionTest, LateEventWithAnOldTimeKeepsTheRecentTrail) {
    // A start-up snapshot of a login that opened 40 days ago arrives after
    // a hundred recent events.
    append_aged(100, kDay);
    append_aged({40 * kDay});
    EXPECT_EQ(prune(), 0u);
    EXPECT_EQ(ids().size(), 101u);
    EXPECT_FALSE(get_state(store_->conn, kStateChainAnchor));

    // Once the recent events have aged out, the old one goes with them.
    clock_.advance(30 * kDay);
    append_aged(2, hours(1));
    EXPECT_EQ(prune(), 101u);
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{102, 103}));
    verify();
}

TEST_F(RetentionTest, RemovingEverythingRestartsIdsOnTheAnchor) {
    append_aged(3, 31 * kDay);
    EXPECT_EQ(prune(), 3u);
    EXPECT_TRUE(ids().empty());
    append_aged(2, hours(1));
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(verify().substr(0, 27), "Checked 2 events (#1 .. #2)");

    // A restart with an empty table chains from genesis again.
    clock_.advance(2 * kDay);
    EXPECT_EQ(prune(1), 2u);
    store_.emplace(open());
    EXPECT_EQ(store_->head, GENESIS_HASH);
    append_aged(1, hours(1));
    verify();
}

TEST_F(RetentionTest, EndedSessionsBeforeTheCutoffGo) {
    auto session = [&](const std::string& id, const std::string& status, std::optional<hours> ended_ago) {
        const std::string start = storage_timestamp(clock_.now_utc() - 90 * kDay);
        std::optional<std::string> end;
        if (ended_ago) end = storage_timestamp(clock_.now_utc() - *ended_ago);
        store_->conn.run(
            "INSERT INTO sessions(id, host, user, protocol, start_ts, end_ts, last_activity, status, keys, base_keys, "
            "commands, privileged, file_changes, alerts, max_severity) VALUES (?, 'h', 'u', 'rdp', ?, ?, ?, ?, '[]', "
            "0, 0, 0, 0, 0, 0)",
            id, start, end, start, status);
    };
    session("old-ended", "ended", 31 * kDay);
    session("recent-ended", "ended", 29 * kDay);
    session("old-open", "active", std::nullopt);
    session("old-disconnected", "disconnected", std::nullopt);
    EXPECT_EQ(prune(), 0u);
    std::vector<std::string> left;
    auto st = store_->conn.prepare("SELECT id FROM sessions ORDER BY id");
    while (st.step()) left.push_back(st.text(0));
    EXPECT_EQ(left, (std::vector<std::string>{"old-disconnected", "old-open", "recent-ended"}));
}

TEST_F(RetentionTest, BlobsGoOnceNothingNamesThemAndTheyAreADayOld) {
    FakeClock written(clock_.now_utc() - 40 * kDay);
    const std::string referenced = store_blob(store_->conn, "referenced", written);
    const std::string baseline = store_blob(store_->conn, "baseline", written);
    const std::string orphan = store_blob(store_->conn, "orphan", written);
    const std::string fresh = store_blob(store_->conn, "fresh", clock_);
    store_->conn.run("INSERT INTO fim_files(path, size, mtime, blob_sha) VALUES ('p', 1, 0, ?)", baseline);
    append_aged(1, 31 * kDay);
    append_aged({kDay}, referenced);

    auto blobs = [&] {
        std::vector<std::string> keys;
        auto st = store_->conn.prepare("SELECT sha256 FROM blobs ORDER BY sha256");
        while (st.step()) keys.push_back(st.text(0));
        return keys;
    };
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(prune(), 1u);
    EXPECT_EQ(blobs(), sorted({referenced, baseline, fresh}));

    // The referring event ages out; the fresh blob is now old and unnamed.
    clock_.advance(30 * kDay);
    EXPECT_EQ(prune(), 1u);
    EXPECT_EQ(blobs(), (std::vector<std::string>{baseline}));
}

TEST_F(RetentionTest, FailedPassChangesNothing) {
    append_aged(3, 31 * kDay);
    sql::Db other = sql::Db::open(db_path().string(), SQLITE_OPEN_READWRITE);
    other.exec("BEGIN IMMEDIATE");
    store_->conn.set_busy_timeout(milliseconds(20));
    EXPECT_EQ(prune(), std::nullopt);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], " WARN retention pruning failed error=database is locked");
    other.exec("ROLLBACK");
    EXPECT_EQ(ids().size(), 3u);
    EXPECT_FALSE(get_state(store_->conn, kStateChainAnchor));
    EXPECT_EQ(prune(), 3u);
}

// The pass takes the write lock up front, so it waits for another writer
// (the file-integrity thread) within the busy timeout instead of failing
// when its first read turns into a write.
TEST_F(RetentionTest, PassWaitsForAnotherWriter) {
    append_aged(3, 31 * kDay);
    sql::Db other = sql::Db::open(db_path().string(), SQLITE_OPEN_READWRITE);
    other.exec("BEGIN IMMEDIATE");
    other.run("INSERT INTO state(key, value) VALUES ('fim.baselined', 'x')");
    std::thread release([&] {
        std::this_thread::sleep_for(milliseconds(50));
        other.exec("COMMIT");
    });
    const auto removed = prune();
    release.join();
    EXPECT_EQ(removed, 3u);
}

TEST_F(RetentionTest, RetentionBeyondTheTimeRangeRemovesNothing) {
    append_aged(3, 40 * kDay);
    for (std::uint32_t days : {100'000u, 200'000u, 4'294'967'295u}) {
        SCOPED_TRACE(days);
        EXPECT_EQ(prune(days), 0u);
        EXPECT_EQ(ids().size(), 3u);
    }
    EXPECT_FALSE(storage_cutoff(clock_.now_utc(), seconds(std::int64_t{4'294'967'295} * 86'400)));
    EXPECT_EQ(storage_cutoff(clock_.now_utc(), kDay), "2026-03-04T12:00:00.000000Z");
}

TEST_F(RetentionTest, HourlyCheckRunsThePassOncePerHour) {
    append_aged(2, 31 * kDay);
    RetentionTimer timer = retention_timer(clock_.monotonic());
    prune_retention_if_due(timer, *store_, 30, clock_);
    EXPECT_TRUE(ids().empty());
    EXPECT_TRUE(timer.pass_under_way());  // the sessions and blobs remain
    prune_retention_if_due(timer, *store_, 30, clock_);
    prune_retention_if_due(timer, *store_, 30, clock_);
    EXPECT_FALSE(timer.pass_under_way());

    append_aged(2, 30 * kDay - minutes(30));
    clock_.advance(minutes(59));
    prune_retention_if_due(timer, *store_, 30, clock_);
    EXPECT_EQ(ids().size(), 2u);
    clock_.advance(minutes(1));
    prune_retention_if_due(timer, *store_, 30, clock_);
    EXPECT_TRUE(ids().empty());
}

// A pass in steps: each removes a bounded prefix in its own transaction and
// records its anchor, so the store verifies after every step; the sessions
// and blobs go last. The log line comes once, with the total.
TEST_F(RetentionTest, PassGoesInStepsThatEachLeaveAVerifiedStore) {
    append_aged(10, 31 * kDay);
    append_aged(5, kDay);
    std::map<std::int64_t, std::string> hashes;
    for (std::int64_t id = 1; id <= 10; ++id) hashes[id] = hash_of(id);
    auto pass = RetentionPass::begin(30, clock_, {.time = hours(1), .events = 3});
    ASSERT_TRUE(pass);
    const std::vector<std::int64_t> first_left = {4, 7, 10, 11};
    for (const std::int64_t first : first_left) {
        ASSERT_EQ(pass->step(*store_, clock_), RetentionPass::Progress::More);
        EXPECT_EQ(ids().front(), first);
        EXPECT_EQ(get_state(store_->conn, kStateChainAnchor), hashes.at(first - 1));
        verify();
        // The pipeline writes between steps.
        append_aged(1, hours(1));
    }
    EXPECT_TRUE(lines_.empty());
    // No blob to look for: the candidates' read, then the last step.
    EXPECT_EQ(pass->step(*store_, clock_), RetentionPass::Progress::More);
    EXPECT_EQ(pass->step(*store_, clock_), RetentionPass::Progress::Done);
    EXPECT_EQ(pass->deleted(), 10u);
    EXPECT_EQ(lines_, (std::vector<std::string>{" INFO pruned old events deleted=10 retention_days=30"}));
    EXPECT_EQ(ids().size(), 9u);
}

// The blobs are looked for in read-only steps between pipeline batches:
// what a batch names meanwhile, as an event or a baseline row, stays.
TEST_F(RetentionTest, BlobsNamedWhileThePassLooksStay) {
    FakeClock written(clock_.now_utc() - 40 * kDay);
    std::vector<std::string> blobs;
    for (const std::string content : {"named by a removed event", "named by a kept event", "named by a new event",
                                      "named by a new baseline row", "named by nothing"})
        blobs.push_back(store_blob(store_->conn, content, written));
    append_aged({31 * kDay}, blobs[0]);
    // More events than one read takes, the named one among the last.
    append_aged(2500, kDay);
    append_aged({kDay}, blobs[1]);
    append_aged(499, kDay);

    auto pass = RetentionPass::begin(30, clock_, {.time = hours(1), .events = 5'000});
    ASSERT_EQ(pass->step(*store_, clock_), RetentionPass::Progress::More);  // the old event
    ASSERT_EQ(pass->step(*store_, clock_), RetentionPass::Progress::More);  // the candidates
    append_aged({hours(1)}, blobs[2]);
    store_->conn.run("INSERT INTO fim_files(path, size, mtime, blob_sha) VALUES ('p', 1, 0, ?)", blobs[3]);
    ASSERT_EQ(pass->step(*store_, clock_), RetentionPass::Progress::More);  // the events that name them
    ASSERT_EQ(pass->step(*store_, clock_), RetentionPass::Progress::Done);

    std::vector<std::string> left;
    auto st = store_->conn.prepare("SELECT sha256 FROM blobs");
    while (st.step()) left.push_back(st.text(0));
    std::sort(left.begin(), left.end());
    std::vector<std::string> kept = {blobs[1], blobs[2], blobs[3]};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(left, kept);
}

// A clock whose monotonic time moves 100 ms at every reading.
class TickingClock : public FakeClock {
public:
    using FakeClock::FakeClock;
    MonoTime monotonic() const override {
        std::lock_guard lock(mutex_);
        return now_ += milliseconds(100);
    }

private:
    mutable std::mutex mutex_;
    mutable MonoTime now_{hours(48)};
};

// A step ends once it has held the write lock for its time, between rounds
// of 500 events.
TEST_F(RetentionTest, StepEndsAfterItsLockTime) {
    append_aged(1200, 31 * kDay);
    TickingClock ticking(clock_.now_utc());
    auto pass = RetentionPass::begin(30, ticking, {.time = milliseconds(250), .events = 1'000'000});
    ASSERT_EQ(pass->step(*store_, ticking), RetentionPass::Progress::More);
    EXPECT_EQ(pass->deleted(), 1000u);
    ASSERT_EQ(pass->step(*store_, ticking), RetentionPass::Progress::More);
    EXPECT_EQ(pass->deleted(), 1200u);
    EXPECT_EQ(pass->step(*store_, ticking), RetentionPass::Progress::More);
    EXPECT_EQ(pass->step(*store_, ticking), RetentionPass::Progress::Done);
    EXPECT_TRUE(ids().empty());
}

// A step that fails rolls back alone: what earlier steps removed stays
// removed, with its anchor, and the log says both.
TEST_F(RetentionTest, FailedStepKeepsWhatEarlierStepsRemoved) {
    append_aged(5, 31 * kDay);
    const std::string anchor = hash_of(2);
    auto pass = RetentionPass::begin(30, clock_, {.time = hours(1), .events = 2});
    ASSERT_EQ(pass->step(*store_, clock_), RetentionPass::Progress::More);

    sql::Db other = sql::Db::open(db_path().string(), SQLITE_OPEN_READWRITE);
    other.exec("BEGIN IMMEDIATE");
    store_->conn.set_busy_timeout(milliseconds(20));
    EXPECT_EQ(pass->step(*store_, clock_), RetentionPass::Progress::Failed);
    other.exec("ROLLBACK");
    EXPECT_EQ(lines_, (std::vector<std::string>{" WARN retention pruning failed error=database is locked",
                                                " INFO pruned old events deleted=2 retention_days=30"}));
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{3, 4, 5}));
    EXPECT_EQ(get_state(store_->conn, kStateChainAnchor), anchor);
    verify();
}

// The timer takes one step per pipeline iteration and starts no second
// pass while one is under way, however long it takes.
TEST_F(RetentionTest, TimerTakesOneStepPerIteration) {
    append_aged(12'000, 31 * kDay);
    RetentionTimer timer = retention_timer(clock_.monotonic());
    int iterations = 0;
    while (iterations < 10) {
        prune_retention_if_due(timer, *store_, 30, clock_);
        ++iterations;
        clock_.advance(hours(1));
        if (!timer.pass_under_way()) break;
    }
    // 5,000 events per step: three steps of events, the candidate blobs'
    // read, then the last step.
    EXPECT_EQ(iterations, 5);
    EXPECT_TRUE(ids().empty());
    EXPECT_EQ(lines_, (std::vector<std::string>{" INFO pruned old events deleted=12000 retention_days=30"}));
}

}  // namespace
}  // namespace tw
