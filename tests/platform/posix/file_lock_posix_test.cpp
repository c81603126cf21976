// The store lock on POSIX: a reader's question whether it is held (a
// shared lock taken and let go at once) does not make a starting holder
// fail, while a real holder still refuses it. A lock file in a folder
// every account may write into is used, written or read only when no
// other account made it or may change it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "platform/file_lock.hpp"
#include "platform/lock_file_text.hpp"
#include "platform/os_file.hpp"
#include "platform/posix/file_mode.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using platform::ExclusiveFileLock;
using platform::LockFolder;
using testing::HasSubstr;

constexpr uid_t kOtherAccount = 65534;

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

// In a shared folder, what stands at the lock file's name is used only
// when it is owned by this account or root and no other account may write
// it; anything else is refused, naming its owner, and never written, nor
// read. A missing file is made owner-only.
TEST(FileLockPosix, InASharedFolderOnlyAFileNoOtherAccountMayChangeIsUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
    TempDir dir;
    const auto path = dir.path() / "tarnwick-0123456789abcdef.waiting";
    const std::string planted = platform::lock_file_text(4242, "[\"planted\"]");
    const auto plant = [&](uid_t owner, unsigned mode) {
        write_file(path, planted);
        ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    };
    struct Case {
        const char* name;
        std::function<void()> setup;
        const char* refusal;  // empty: used
    };
    const Case cases[] = {
        {"nothing there", [] {}, ""},
        {"this account's, owner-only", [&] { plant(0, 0600); }, ""},
        {"this account's, writable by its group", [&] { plant(0, 0620); },
         "it is owned by uid 0 and can be changed by other accounts (mode 0620)"},
        {"this account's, writable by all", [&] { plant(0, 0606); },
         "it is owned by uid 0 and can be changed by other accounts (mode 0606)"},
        {"another account's, owner-only", [&] { plant(kOtherAccount, 0600); },
         "it is owned by another account (uid 65534)"},
        {"another account's, writable by all", [&] { plant(kOtherAccount, 0666); },
         "it is owned by another account (uid 65534)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        c.setup();
        const std::string refusal = c.refusal;
        if (!refusal.empty()) {
            try {
                ExclusiveFileLock::try_acquire(path, LockFolder::Shared);
                ADD_FAILURE() << "the lock was taken";
            } catch (const platform::FileRefusedError& e) {
                EXPECT_EQ(std::string(e.what()), refusal);
            }
            EXPECT_EQ(read_file(path), planted) << "written through";
            EXPECT_THROW(platform::read_shared_lock_file(path, true), platform::FileRefusedError);
            continue;
        }
        const bool made = !std::filesystem::exists(path);
        std::optional<ExclusiveFileLock> lock = ExclusiveFileLock::try_acquire(path, LockFolder::Shared);
        ASSERT_TRUE(lock);
        lock->set_note("noted");
        if (made) EXPECT_EQ(file_mode(path), 0600u);
        const platform::SharedLockFile found = platform::read_shared_lock_file(path, false);
        EXPECT_EQ(found.probe, platform::LockProbe::Held);
        EXPECT_EQ(found.note, "noted");
        lock.reset();
        EXPECT_EQ(platform::read_shared_lock_file(path, false).probe, platform::LockProbe::Free);
    }
}

// A reader other than the agent also believes a file owned by the account
// of the process it names (the agent that holds it, running as another
// account), and only that one.
TEST(FileLockPosix, AReaderBelievesTheAccountOfTheProcessTheFileNames) {
    if (::geteuid() != 0) GTEST_SKIP() << "running as another account needs root";
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        if (::setresgid(kOtherAccount, kOtherAccount, kOtherAccount) == 0 &&
            ::setresuid(kOtherAccount, kOtherAccount, kOtherAccount) == 0)
            ::pause();
        ::_exit(1);
    }
    struct Reap {
        pid_t pid;
        ~Reap() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{other};
    // Until the child runs as the other account.
    for (int i = 0; i < 500; ++i) {
        struct stat st {};
        if (::stat(("/proc/" + std::to_string(other)).c_str(), &st) == 0 && st.st_uid == kOtherAccount) break;
        std::this_thread::sleep_for(10ms);
    }
    TempDir dir;
    const auto path = dir.path() / "tarnwick-0123456789abcdef.waiting";
    for (const auto& [named, believed] : {std::pair{static_cast<std::uint64_t>(other), true},
                                          std::pair{static_cast<std::uint64_t>(1), false}}) {
        SCOPED_TRACE(named);
        write_file(path, platform::lock_file_text(named, "[]"));
        ASSERT_EQ(::chown(path.c_str(), kOtherAccount, kOtherAccount), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        if (believed)
            EXPECT_EQ(platform::read_shared_lock_file(path, true).note, "[]");
        else
            EXPECT_THROW(platform::read_shared_lock_file(path, true), platform::FileRefusedError);
        EXPECT_THROW(platform::read_shared_lock_file(path, false), platform::FileRefusedError);
    }
}

}  // namespace
}  // namespace tw
