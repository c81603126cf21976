// Asking whether a lock is held: answered at once, and the question
// creates nothing, writes nothing and leaves nothing locked.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/file_lock.hpp"
#include "test_support.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

using platform::ExclusiveFileLock;
using platform::LockProbe;
using platform::probe_lock;

TEST(LockProbe, TellsAHolderFromWhatAFormerOneLeft) {
    TempDir dir;
    const std::filesystem::path path = dir.path() / "store.lock";
    EXPECT_EQ(probe_lock(path), LockProbe::NoFile);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(probe_lock(dir.path() / "no folder" / "store.lock"), LockProbe::NoFile);

    std::string left;
    {
        std::optional<ExclusiveFileLock> held = ExclusiveFileLock::try_acquire(path);
        ASSERT_TRUE(held);
        held->set_note("not recording since yesterday");
        left = read_file(path);
        EXPECT_EQ(probe_lock(path), LockProbe::Held);
        EXPECT_EQ(probe_lock(path), LockProbe::Held);
    }
    const auto written = std::filesystem::last_write_time(path);
    EXPECT_EQ(probe_lock(path), LockProbe::Free);
    EXPECT_EQ(read_file(path), left);
    EXPECT_EQ(std::filesystem::last_write_time(path), written);
    // Nothing stays locked after the question.
    EXPECT_TRUE(ExclusiveFileLock::try_acquire(path));
}

TEST(LockProbe, AFolderAtThePathIsAnError) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "store.lock");
    EXPECT_THROW(probe_lock(dir.path() / "store.lock"), Error);
}

}  // namespace
}  // namespace tw
