// The event store where the test needs what POSIX alone has: FIFOs and
// file modes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>

#include "config/config.hpp"
#include "storage/event_store.hpp"
#include "storage/store_location.hpp"
#include "storage/store_fixture.hpp"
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

}  // namespace
}  // namespace tw
