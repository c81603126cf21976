// The store's lock as the agent's threads share it, and what its note
// tells a reader: since when nothing is recorded and why, with what waits
// meanwhile when the running pipeline cannot commit. A reader asks
// whether an agent holds the store without taking the lock or writing.
#include "storage/store_lock.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "platform/process_facts.hpp"
#include "storage/agent_state.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

const UtcTime kSince = std::chrono::sys_days(std::chrono::year(2026) / 3 / 14) + 11h + 55min;

class StoreLockTest : public ::testing::Test {
protected:
    std::filesystem::path db() const { return dir_.path() / "brennock.db"; }

    StoreLock take() {
        std::optional<platform::ExclusiveFileLock> held = platform::ExclusiveFileLock::try_acquire(store_lock_path(db()));
        EXPECT_TRUE(held);
        return StoreLock(std::move(*held));
    }

    TempDir dir_;
};

TEST_F(StoreLockTest, NotesReadBackAsWritten) {
    StoreLock lock = take();
    EXPECT_FALSE(store_not_recording(db()));

    note_not_recording(lock, kSince, "opening event store: disk I/O error");
    std::optional<NotRecording> noted = store_not_recording(db());
    ASSERT_TRUE(noted);
    EXPECT_EQ(noted->since, "2026-03-14T11:55:00+00:00");
    EXPECT_EQ(noted->reason, "opening event store: disk I/O error");
    EXPECT_FALSE(noted->held);

    // A reason may hold what the note's own parts look like.
    note_not_committing(lock, kSince, "x (1 events held, 2 lost): y", 120, 3512);
    noted = store_not_recording(db());
    ASSERT_TRUE(noted);
    EXPECT_EQ(noted->since, "2026-03-14T11:55:00+00:00");
    EXPECT_EQ(noted->reason, "x (1 events held, 2 lost): y");
    EXPECT_EQ(noted->held, 120u);
    EXPECT_EQ(noted->lost, 3512u);

    note_recording(lock);
    EXPECT_FALSE(store_not_recording(db()));
}

// Copies share one lock; when the last one goes the lock is let go, and
// a running agent's note first, so it never outlives the agent that wrote
// it. The note of a start that waited stays: it tells the next start that
// this one never completed, and since when.
TEST_F(StoreLockTest, LastCopyLetsGoOfTheLockAndItsNote) {
    struct Case {
        const char* name;
        std::function<void(StoreLock&)> note;
        bool stays;
    };
    const Case cases[] = {
        {"a running pipeline's", [](StoreLock& l) { note_not_committing(l, kSince, "full: no room", 3, 0); }, false},
        {"the file-integrity monitor's", [](StoreLock& l) { note_monitor_not_committing(l, kSince, "full: no room"); },
         false},
        {"a waiting start's", [](StoreLock& l) { note_not_recording(l, kSince, "full: no room"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<StoreLock> first = take();
        std::optional<StoreLock> second = first;
        c.note(*second);
        first.reset();
        EXPECT_TRUE(agent_holds_store(db()));
        EXPECT_TRUE(store_not_recording(db()));

        second.reset();
        EXPECT_FALSE(agent_holds_store(db()));
        EXPECT_EQ(store_not_recording(db()).has_value(), c.stays);
        EXPECT_EQ(unfinished_start(db()).has_value(), c.stays);
        EXPECT_TRUE(std::filesystem::exists(store_lock_path(db())));
    }
}

// The file-integrity monitor's note is said while start-up and the
// pipeline have none of their own: theirs speaks for the whole agent.
TEST_F(StoreLockTest, TheMonitorsNoteIsSaidWhileThePipelineHasNone) {
    StoreLock lock = take();
    note_monitor_not_committing(lock, kSince, "busy: another program holds the store's write lock");
    std::optional<NotRecording> noted = store_not_recording(db());
    ASSERT_TRUE(noted);
    EXPECT_EQ(noted->reason, "file integrity monitoring cannot commit: busy: another program holds the store's write lock");

    note_not_committing(lock, kSince, "full: no room", 7, 0);
    EXPECT_EQ(store_not_recording(db())->reason, "full: no room");
    note_recording(lock);
    EXPECT_EQ(store_not_recording(db())->reason,
              "file integrity monitoring cannot commit: busy: another program holds the store's write lock");
    note_monitor_committing(lock);
    EXPECT_FALSE(store_not_recording(db()));
}

// Threads that note at the same time leave one whole note.
TEST_F(StoreLockTest, NotesFromSeveralThreadsStayWhole) {
    StoreLock lock = take();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([lock, t]() mutable {
            for (int i = 0; i < 200; ++i) {
                if (i % 2 == 0)
                    note_not_committing(lock, kSince, std::string(static_cast<std::size_t>(10 + 37 * t), 'r'),
                                        static_cast<std::uint64_t>(i), 0);
                else
                    note_recording(lock);
            }
            note_not_recording(lock, kSince, "thread " + std::to_string(t));
        });
    }
    for (std::thread& t : threads) t.join();
    const std::optional<NotRecording> noted = store_not_recording(db());
    ASSERT_TRUE(noted);
    EXPECT_TRUE(noted->reason.starts_with("thread ")) << noted->reason;
    EXPECT_EQ(read_file(store_lock_path(db())), std::to_string(platform::current_process_id()) +
                                                   "\nnot recording since 2026-03-14T11:55:00+00:00: " +
                                                   noted->reason + "\n");
}

// Whether an agent holds the store, asked without a lock file being made
// and without what is there being changed or kept locked.
TEST_F(StoreLockTest, AskingWhetherAnAgentHoldsTheStoreChangesNothing) {
    EXPECT_FALSE(agent_holds_store(db()));
    EXPECT_FALSE(std::filesystem::exists(store_lock_path(db())));
    {
        StoreLock lock = take();
        EXPECT_TRUE(agent_holds_store(db()));
    }
    write_file(store_lock_path(db()), "4242\nnot recording since 2026-03-14T11:55:00+00:00: left behind\n");
    EXPECT_FALSE(agent_holds_store(db()));
    EXPECT_EQ(read_file(store_lock_path(db())), "4242\nnot recording since 2026-03-14T11:55:00+00:00: left behind\n");
    EXPECT_TRUE(platform::ExclusiveFileLock::try_acquire(store_lock_path(db())));

    std::filesystem::remove(store_lock_path(db()));
    std::filesystem::create_directory(store_lock_path(db()));
    EXPECT_THROW(agent_holds_store(db()), Error);
}

}  // namespace
}  // namespace tw
