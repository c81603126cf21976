// The event store where the test needs what POSIX alone has: FIFOs and
// file modes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "storage/event_store.hpp"
#include "storage/store_location.hpp"
#include "storage/store_fixture.hpp"
#include "support/small_file_system.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

TEST_F(StoreTest, PathsThatAreNotRegularFilesAreRefusedAtOnce) {
    const auto fifo = dir_.path() / "fifo.db";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto directory = dir_.path() / "dir.db";
    std::filesystem::create_directory(directory);
    const std::pair<std::filesystem::path, const char*> paths[] = {{fifo, "a FIFO"}, {directory, "a directory"}};
    const std::pair<const char*, EventStore (*)(const std::filesystem::path&)> openers[] = {
        {"read-write", open_event_store},
        {"read-only", open_event_store_read_only},
        {"for commands", open_existing_event_store_read_only}};
    for (const auto& [path, kind] : paths) {
        for (const auto& [name, opener] : openers) {
            SCOPED_TRACE(std::string(name) + " " + kind);
            try {
                opener(path);
                ADD_FAILURE() << "opened";
            } catch (const std::exception& e) {
                EXPECT_EQ(error_chain(e), "event store " + path.string() + " is not a regular file (it is " + kind +
                                              "); refusing to open it");
            }
        }
    }
}

// The store holds copies of files only the agent's account may read.
TEST_F(StoreTest, NewStoreDirectoryAndFilesAreOwnerOnly) {
    const mode_t old_mask = ::umask(0);
    EventStore store = open();
    insert_committed(store, {"first"});  // the write-ahead log and its index exist now
    ::umask(old_mask);
    auto mode_of = [](const std::filesystem::path& p) {
        return static_cast<unsigned>(std::filesystem::status(p).permissions());
    };
    EXPECT_EQ(mode_of(db_path().parent_path()), 0700u);
    for (const char* suffix : {"", "-wal", "-shm"})
        EXPECT_EQ(mode_of(db_path().string() + suffix), 0600u) << suffix;

    // What already stands is left as it is.
    const auto shared = dir_.path() / "shared";
    std::filesystem::create_directory(shared);
    std::filesystem::permissions(shared, std::filesystem::perms(0755));
    open_event_store(shared / "brennock.db");
    EXPECT_EQ(mode_of(shared), 0755u);
}

// A `database` setting that begins with "file:" is a path like any other,
// relative to the working folder: never a URI that SQLite would resolve
// elsewhere (here: to memory, so the trail would vanish) while the lock,
// the trust checks and the read commands look at the path.
TEST_F(StoreTest, ADatabasePathThatLooksLikeAUriIsAPath) {
    struct WorkingFolder {
        explicit WorkingFolder(const std::filesystem::path& p) : before(std::filesystem::current_path()) {
            std::filesystem::current_path(p);
        }
        ~WorkingFolder() { std::filesystem::current_path(before); }
        std::filesystem::path before;
    } here(dir_.path());
    Config config;
    config.security.database = "file:data/brennock.db?mode=memory";
    const std::filesystem::path path = database_path(config);
    check_store_location(path);
    {
        EventStore store = open_event_store(path);
        insert_committed(store, {"kept on disk"});
    }
    const auto file = dir_.path() / "file:data" / "brennock.db?mode=memory";
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(file).permissions()), 0600u);
    EventStore reader = open_configured_event_store(config);
    EXPECT_EQ(reader.conn.query_one<std::string>("SELECT message FROM events"), "kept on disk");

    // The checks of the agent's own open apply to it as to any path.
    std::filesystem::create_symlink(dir_.path() / "elsewhere.db", "file:data/link.db");
    EXPECT_EQ(failure_of([] { open_event_store("file:data/link.db"); }),
              "event store file:data/link.db is a symbolic link; refusing to open it");
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "elsewhere.db"));
}

// The states a store is left in, as a reader finds its files: after a
// clean stop (the database alone), after the writer was killed (its
// write-ahead log and the log's shared index beside it), and killed with
// the index gone since. Each is a copy of the files taken while the
// writer had written `events` rows.
struct LeftStore {
    const char* name;
    std::vector<const char*> files;  // suffixes of the database's path
};

const LeftStore kLeftStores[] = {
    {"stopped cleanly", {""}},
    {"killed", {"", "-wal", "-shm"}},
    {"killed, index gone", {"", "-wal"}},
};

// Copies of the store in each state, in folders beside `db`.
std::vector<std::filesystem::path> leave_store_states(const std::filesystem::path& db, int events) {
    std::vector<std::filesystem::path> copies;
    {
        EventStore writer = open_event_store(db);
        for (int i = 0; i < events; ++i) insert_committed(writer, {"event " + std::to_string(i)});
        for (const LeftStore& left : kLeftStores) {
            const auto folder = db.parent_path() / left.name;
            std::filesystem::create_directory(folder);
            for (const char* suffix : left.files)
                std::filesystem::copy_file(db.string() + suffix, folder.string() + "/brennock.db" + suffix);
            copies.push_back(folder / "brennock.db");
        }
    }
    // The writer closed: it folded its log into the file and removed both.
    std::filesystem::copy_file(db, copies[0], std::filesystem::copy_options::overwrite_existing);
    return copies;
}

// On a full disk the read commands still read an intact store: without
// room to make the shared index of the write-ahead log, a reader builds
// one of its own from the log, or reads a store whose log holds nothing
// from the database file alone.
TEST_F(StoreTest, AStoreOnAFullDiskIsReadWhateverStateItWasLeftIn) {
    SmallFileSystem disk(db_path().parent_path(), "4m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root): " << disk.error();
    const std::vector<std::filesystem::path> copies = leave_store_states(db_path(), 3);
    disk.fill(db_path().parent_path() / "filler", 0);

    for (std::size_t i = 0; i < copies.size(); ++i) {
        SCOPED_TRACE(kLeftStores[i].name);
        try {
            EventStore reader = open_event_store_read_only(copies[i]);
            EXPECT_EQ(reader.conn.query_one<std::int64_t>("SELECT COUNT(*) FROM events"), 3);
            EXPECT_EQ(reader.conn.query_one<std::string>("SELECT message FROM events ORDER BY id DESC"), "event 2");
            EventStore again = open_configured_event_store([&] {
                Config config;
                config.security.database = copies[i].string();
                return config;
            }());
            EXPECT_EQ(again.head, reader.head);
        } catch (const std::exception& e) {
            ADD_FAILURE() << error_chain(e);
        }
    }
}

// A reader that cannot have any index (here a link to nowhere stands where
// the index goes) reads the database file alone only when the log holds
// nothing: around a log that holds pages it would show an older store,
// or none at all, so it fails with the reason instead.
TEST_F(StoreTest, WithoutAnyIndexOnlyAStoreWhoseLogHoldsNothingIsRead) {
    std::filesystem::create_directories(db_path().parent_path());
    const std::vector<std::filesystem::path> copies = leave_store_states(db_path(), 2);
    for (std::size_t i = 0; i < copies.size(); ++i) {
        SCOPED_TRACE(kLeftStores[i].name);
        const std::string index = copies[i].string() + "-shm";
        std::filesystem::remove(index);
        std::filesystem::create_symlink(dir_.path() / "nowhere", index);
        const bool log_holds_pages = std::filesystem::exists(copies[i].string() + "-wal");
        try {
            EventStore reader = open_event_store_read_only(copies[i]);
            EXPECT_FALSE(log_holds_pages) << "read around the log";
            EXPECT_EQ(reader.conn.query_one<std::int64_t>("SELECT COUNT(*) FROM events"), 2);
        } catch (const std::exception& e) {
            EXPECT_TRUE(log_holds_pages) << error_chain(e);
            EXPECT_EQ(error_chain(e), "reading event store " + copies[i].string() + " (" +
                                          "reading it needs the account the agent runs as): unable to open "
                                          "database file");
        }
        EXPECT_FALSE(std::filesystem::exists(dir_.path() / "nowhere"));
    }
}

}  // namespace
}  // namespace tw
