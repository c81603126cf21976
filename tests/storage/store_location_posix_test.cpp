// The agent's claim on its store: a place no other account can change, a
// database never created through a link, and a lock file that is a plain
// file of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "platform/file_lock.hpp"
#include "platform/posix/file_mode.hpp"
#include "storage/event_store.hpp"
#include "storage/store_lock.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

class StoreLocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(folder_);
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace);
    }

    TempDir dir_;
    fs::path folder_ = dir_.path() / "data";
    fs::path db_ = folder_ / "brennock.db";
    fs::path lock_path_ = folder_ / "brennock.db.lock";
};

// SQLite follows a link at the database path and creates the file at its
// target, readable by everyone the umask lets in.
TEST_F(StoreLocationTest, ADanglingLinkAtTheDatabaseIsRefusedAndNothingIsCreatedAtItsTarget) {
    const fs::path target = dir_.path() / "elsewhere.db";
    fs::create_symlink(target, db_);
    EXPECT_EQ(failure_of([&] { open_event_store(db_); }),
              "event store " + db_.string() + " is a symbolic link; refusing to open it");
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    // The commands that only read find no store there and create nothing.
    EXPECT_THAT(failure_of([&] { open_existing_event_store_read_only(db_); }),
                testing::StartsWith("no event store at " + db_.string()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));

    try {
        lock_event_store(db_);
        ADD_FAILURE() << "locked";
    } catch (const StoreRefusedError& e) {
        EXPECT_EQ(error_chain(e),
                  "refusing to use " + folder_.string() + " for the event store: " + db_.string() + " is a symbolic link");
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(lock_path_)));
}

// Only the database's own name must not be a link: a storage folder
// reached through one (a `data` link to a folder of our own) is used.
TEST_F(StoreLocationTest, AStoreFolderReachedThroughALinkIsUsed) {
    const fs::path linked = dir_.path() / "linked";
    fs::create_directory_symlink(folder_, linked);
    platform::ExclusiveFileLock lock = lock_event_store(linked / "brennock.db");
    EventStore store = open_event_store(linked / "brennock.db");
    store.conn.exec("INSERT INTO state(key, value) VALUES ('k', 'v')");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(db_)));
    EXPECT_EQ(file_mode(db_), 0600u);
}

TEST_F(StoreLocationTest, AMissingFolderIsCreatedOwnerOnlyAndAnOpenOneIsRefused) {
    const mode_t old_mask = ::umask(0);
    const fs::path fresh = dir_.path() / "fresh" / "store" / "brennock.db";
    { platform::ExclusiveFileLock lock = lock_event_store(fresh); }
    ::umask(old_mask);
    EXPECT_EQ(file_mode(fresh.parent_path()), 0700u);
    EXPECT_EQ(file_mode(fresh.parent_path().parent_path()), 0700u);
    EXPECT_EQ(file_mode(store_lock_path(fresh)), 0600u);

    // Made beforehand with the usual mode: the agent does not widen what it
    // keeps to others, nor change a folder someone else set up.
    fs::permissions(folder_, fs::perms(0755), fs::perm_options::replace);
    try {
        lock_event_store(db_);
        ADD_FAILURE() << "locked";
    } catch (const StoreRefusedError& e) {
        EXPECT_EQ(error_chain(e), "refusing to use " + folder_.string() + " for the event store: " + folder_.string() +
                                      " can be read by other accounts (mode 0755); make it owner-only (chmod 700 " +
                                      folder_.string() + ")");
    }
    EXPECT_TRUE(fs::is_empty(folder_));
    EXPECT_EQ(file_mode(folder_), 0755u);
}

// A store folder path that names an existing file is a mistake in the
// settings, not a folder that is not there yet: refused, never waited for.
TEST_F(StoreLocationTest, AStoreFolderPathNamingAFileIsRefused) {
    const fs::path file = dir_.path() / "a file";
    write_file(file, "x");
    try {
        check_store_location(file / "brennock.db");
        ADD_FAILURE() << "accepted";
    } catch (const StoreRefusedError& e) {
        EXPECT_EQ(error_chain(e), "creating " + file.string() + ": Not a directory");
    }
    // A folder further up that is a file is no different from a folder
    // that cannot be made yet.
    try {
        check_store_location(file / "data" / "brennock.db");
        ADD_FAILURE() << "accepted";
    } catch (const StoreRefusedError& e) {
        ADD_FAILURE() << "refused: " << e.what();
    } catch (const Error&) {
    }
    EXPECT_EQ(read_file(file), "x");
}

// The store's own log and shared index are owner-only whoever the agent
// runs as: SQLite gives them the database's mode, and root writes them
// whatever that is, so their mode is mended too, not only their writing.
TEST_F(StoreLocationTest, OwnCompanionFilesAreMadeOwnerOnly) {
    { EventStore store = open_event_store(db_); }
    for (const char* suffix : {"-wal", "-shm"}) {
        for (const unsigned mode : {0644u, 0444u, 0604u}) {
            const fs::path file = db_.string() + suffix;
            write_file(file, "");
            fs::permissions(file, fs::perms(mode), fs::perm_options::replace);
            make_store_writable(db_);
            EXPECT_EQ(file_mode(file), 0600u) << suffix << " " << std::oct << mode;
            fs::remove(file);
        }
    }
    // The database itself is the administrator's: left as it is.
    fs::permissions(db_, fs::perms(0640), fs::perm_options::replace);
    make_store_writable(db_);
    EXPECT_EQ(file_mode(db_), 0640u);
}

// Writing our process id into a planted lock file would change another
// file, and a FIFO or folder there must not turn into running without the
// lock: each is refused with what stands there.
TEST_F(StoreLocationTest, LockFilePlantsAreRefusedAndLeftAsTheyWere) {
    const fs::path victim = dir_.path() / "victim";
    const fs::path target = dir_.path() / "target";
    const std::string locking =
        "locking event store " + db_.string() + " (lock file " + lock_path_.string() + "): ";
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string error;
    };
    const Case cases[] = {
        {"hard link", [&] { fs::create_hard_link(victim, lock_path_); },
         locking + "it has 2 links (the same file under another name); refusing to write it"},
        {"symbolic link", [&] { fs::create_symlink(target, lock_path_); },
         "refusing to use " + folder_.string() + " for the event store: " + lock_path_.string() +
             " is a symbolic link"},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(lock_path_.c_str(), 0600), 0); },
         locking + "it is a FIFO, not a regular file"},
        {"folder", [&] { fs::create_directory(lock_path_); }, locking + "it is a directory, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(lock_path_);
        write_file(victim, "precious");
        c.plant();
        try {
            lock_event_store(db_);
            ADD_FAILURE() << "locked";
        } catch (const StoreRefusedError& e) {
            EXPECT_EQ(error_chain(e), c.error);
        }
        EXPECT_EQ(read_file(victim), "precious");
        EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
        EXPECT_FALSE(fs::exists(db_)) << "the store was opened";
    }

    // The lock itself never follows a link, wherever it is asked for.
    fs::remove_all(lock_path_);
    fs::create_symlink(target, lock_path_);
    EXPECT_EQ(failure_of([&] { platform::ExclusiveFileLock::try_acquire(lock_path_); }),
              "it is a symbolic link; refusing to follow it");
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
}

// The holder's id named in "in use by another agent" is only read from a
// plain lock file of its own, never through a link or a second name.
TEST_F(StoreLocationTest, TheHolderIdIsReadOnlyFromAPlainLockFile) {
    const fs::path other = dir_.path() / "other";
    write_file(other, "4242\n");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<std::uint64_t> holder;
    };
    const Case cases[] = {
        {"plain file", [&] { write_file(lock_path_, "4242\n"); }, 4242},
        {"hard link", [&] { fs::create_hard_link(other, lock_path_); }, std::nullopt},
        {"symbolic link", [&] { fs::create_symlink(other, lock_path_); }, std::nullopt},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(lock_path_.c_str(), 0600), 0); }, std::nullopt},
        {"no id", [&] { write_file(lock_path_, "x"); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(lock_path_);
        c.arrange();
        EXPECT_EQ(platform::lock_holder_process_id(lock_path_), c.holder);
    }
}

}  // namespace
}  // namespace tw
