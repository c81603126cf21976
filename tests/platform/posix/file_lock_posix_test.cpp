// The store lock on POSIX: a reader's question whether it is held (a
// shared lock taken and let go at once) does not make a starting holder
// fail, while a real holder still refuses it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/file_lock.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using platform::ExclusiveFileLock;

// A shared lock on the file, as a probe takes it; closing the descriptor
// lets go of it. -1 when it could not be taken.
int shared_lock(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Held for a moment, as by a probe, the lock is taken once it is let go;
// held on, it is refused.
TEST(FileLockPosix, AProbeInProgressIsWaitedOutAHolderIsNot) {
    TempDir dir;
    const auto path = dir.path() / "store.lock";
    write_file(path, "");
    for (const bool probe : {true, false}) {
        SCOPED_TRACE(probe ? "probe" : "holder");
        const int shared = shared_lock(path);
        ASSERT_GE(shared, 0);
        std::thread let_go([shared, probe] {
            if (!probe) return;
            std::this_thread::sleep_for(15ms);
            ::close(shared);
        });
        std::optional<ExclusiveFileLock> lock = ExclusiveFileLock::try_acquire(path);
        let_go.join();
        if (!probe) ::close(shared);
        EXPECT_EQ(lock.has_value(), probe);
    }
}

}  // namespace
}  // namespace tw
