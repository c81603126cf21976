// The event store where the test needs what POSIX alone has: FIFOs and
// file modes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>

#include "storage/event_store.hpp"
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

}  // namespace
}  // namespace tw
