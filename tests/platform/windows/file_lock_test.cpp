// The store lock on Windows: a byte range locked with LockFileEx, which
// binds every other handle and process until the holder lets go or ends;
// the holder's process id readable meanwhile; and a lock path that is not
// a regular file with one name refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/file_lock.hpp"
#include "platform/windows/windows_file_fixture.hpp"

namespace tw::test {
namespace {

using platform::ExclusiveFileLock;
using platform::lock_holder_process_id;
using ::testing::HasSubstr;

// The child side of the tests below: the test binary started again with
// these variables set (and this test alone selected) takes the lock at
// the given path and writes what happened to the report file; a holder
// then waits to be ended.
constexpr wchar_t kLockPathVariable[] = L"TARNWICK_TEST_LOCK_PATH";
constexpr wchar_t kReportVariable[] = L"TARNWICK_TEST_LOCK_REPORT";

std::wstring variable(const wchar_t* name) {
    wchar_t value[4096];
    const DWORD n = GetEnvironmentVariableW(name, value, 4096);
    return n > 0 && n < 4096 ? std::wstring(value, n) : std::wstring();
}

TEST(WindowsFileLockChild, TakeTheLockAndReport) {
    const std::wstring path = variable(kLockPathVariable);
    if (path.empty()) GTEST_SKIP() << "the child side of the lock tests, run only by them";
    std::optional<ExclusiveFileLock> lock = ExclusiveFileLock::try_acquire(path);
    const auto holder = lock_holder_process_id(path);
    write_native(variable(kReportVariable),
                 std::string(lock ? "locked" : "refused") + " " + (holder ? std::to_string(*holder) : "none"));
    if (lock) Sleep(INFINITE);
}

// The test binary running the child side in its own process.
class LockChild {
public:
    LockChild(const std::filesystem::path& lock_path, const std::filesystem::path& report) : report_(report) {
        wchar_t self[4096];
        const DWORD n = GetModuleFileNameW(nullptr, self, 4096);
        std::wstring command =
            L"\"" + std::wstring(self, n) + L"\" --gtest_filter=WindowsFileLockChild.TakeTheLockAndReport";
        SetEnvironmentVariableW(kLockPathVariable, lock_path.c_str());
        SetEnvironmentVariableW(kReportVariable, report.c_str());
        // The child runs its one test whichever shard of the suite this is.
        const std::wstring total_shards = variable(L"GTEST_TOTAL_SHARDS");
        const std::wstring shard_index = variable(L"GTEST_SHARD_INDEX");
        SetEnvironmentVariableW(L"GTEST_TOTAL_SHARDS", nullptr);
        SetEnvironmentVariableW(L"GTEST_SHARD_INDEX", nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                  nullptr, &startup, &info);
        SetEnvironmentVariableW(kLockPathVariable, nullptr);
        SetEnvironmentVariableW(kReportVariable, nullptr);
        if (!total_shards.empty()) SetEnvironmentVariableW(L"GTEST_TOTAL_SHARDS", total_shards.c_str());
        if (!shard_index.empty()) SetEnvironmentVariableW(L"GTEST_SHARD_INDEX", shard_index.c_str());
        if (!started_) return;
        CloseHandle(info.hThread);
        process_.reset(info.hProcess);
        id_ = info.dwProcessId;
    }
    ~LockChild() { end(); }

    bool started() const { return started_; }
    DWORD id() const { return id_; }

    // What the child reported, waiting for it up to a minute.
    std::string report() const {
        for (int i = 0; i < 600; ++i) {
            if (GetFileAttributesW(win::extended_path(report_).c_str()) != INVALID_FILE_ATTRIBUTES) {
                const std::string text = read_native(report_);
                if (!text.empty()) return text;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return "no report";
    }

    // Kills the child and waits until it is gone.
    void end() {
        if (!process_) return;
        TerminateProcess(process_.get(), 9);
        WaitForSingleObject(process_.get(), 60000);
        process_.reset();
    }

private:
    std::filesystem::path report_;
    win::UniqueHandle process_;
    DWORD id_ = 0;
    bool started_ = false;
};

class WindowsFileLockTest : public WindowsFiles {};

TEST_F(WindowsFileLockTest, OneHolderAtATimeInThisProcess) {
    const auto path = deep("st\u00f6re.db.lock");
    write_native(path, "99999999999\nleft by a former holder");
    std::optional<ExclusiveFileLock> first = ExclusiveFileLock::try_acquire(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(read_native(path), std::to_string(GetCurrentProcessId()) + "\n");
    EXPECT_FALSE(ExclusiveFileLock::try_acquire(path)) << "a second handle gets no lock";
    EXPECT_EQ(lock_holder_process_id(path), GetCurrentProcessId());

    ExclusiveFileLock moved = std::move(*first);
    first.reset();
    EXPECT_FALSE(ExclusiveFileLock::try_acquire(path)) << "the lock moved with the object";
    moved = std::move(*ExclusiveFileLock::try_acquire(plain("other.lock")));
    EXPECT_TRUE(ExclusiveFileLock::try_acquire(path)) << "released when its holder let go";
}

TEST_F(WindowsFileLockTest, AnotherProcessIsRefusedAndTheLockEndsWithItsHolder) {
    const auto path = plain("store.db.lock");
    {
        std::optional<ExclusiveFileLock> ours = ExclusiveFileLock::try_acquire(path);
        ASSERT_TRUE(ours);
        LockChild refused(path, plain("refused.txt"));
        ASSERT_TRUE(refused.started()) << win::last_error_text();
        EXPECT_EQ(refused.report(), "refused " + std::to_string(GetCurrentProcessId()));
    }

    LockChild holder(path, plain("holder.txt"));
    ASSERT_TRUE(holder.started()) << win::last_error_text();
    ASSERT_EQ(holder.report(), "locked " + std::to_string(holder.id()));
    EXPECT_FALSE(ExclusiveFileLock::try_acquire(path));
    EXPECT_EQ(lock_holder_process_id(path), holder.id());

    holder.end();
    std::optional<ExclusiveFileLock> after;
    for (int i = 0; i < 100 && !after; ++i) {  // the system frees a dead holder's locks soon, not at once
        after = ExclusiveFileLock::try_acquire(path);
        if (!after) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(after) << "a killed holder leaves no stale lock";
}

// Another process that holds the lock is seen as its holder; once it has
// ended, the lock is free.
TEST_F(WindowsFileLockTest, AProbeSeesAHolderInAnotherProcess) {
    const auto path = plain("store.db.lock");
    LockChild holder(path, plain("holder.txt"));
    ASSERT_TRUE(holder.started()) << win::last_error_text();
    ASSERT_EQ(holder.report(), "locked " + std::to_string(holder.id()));
    EXPECT_EQ(platform::probe_lock(path), platform::LockProbe::Held);
    holder.end();
    platform::LockProbe after = platform::LockProbe::Held;
    for (int i = 0; i < 100 && after == platform::LockProbe::Held; ++i) {
        after = platform::probe_lock(path);
        if (after == platform::LockProbe::Held) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(after, platform::LockProbe::Free);
}

// A reader's probe holds the lock shared for a moment: a holder starting
// then waits it out, while one held on still refuses it.
TEST_F(WindowsFileLockTest, AProbeInProgressIsWaitedOutAHolderIsNot) {
    const auto path = plain("store.db.lock");
    write_native(path, "");
    for (const bool probe : {true, false}) {
        SCOPED_TRACE(probe ? "probe" : "holder");
        auto shared = std::make_shared<win::UniqueHandle>(CreateFileW(
            win::extended_path(path).c_str(), GENERIC_READ, win::kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(*shared);
        OVERLAPPED range{};
        range.OffsetHigh = 1UL << 30;  // the byte the lock takes, 2^62
        ASSERT_TRUE(LockFileEx(shared->get(), LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range));
        std::thread let_go([shared, probe, range]() mutable {
            if (!probe) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            UnlockFileEx(shared->get(), 0, 1, 0, &range);
        });
        std::optional<ExclusiveFileLock> lock = ExclusiveFileLock::try_acquire(path);
        let_go.join();
        if (!probe) UnlockFileEx(shared->get(), 0, 1, 0, &range);
        EXPECT_EQ(lock.has_value(), probe);
    }
}

TEST_F(WindowsFileLockTest, OnlyARegularFileWithOneNameIsALockFile) {
    std::filesystem::create_directory(plain("folder"));
    write_native(plain("file"), "kept");
    ASSERT_TRUE(CreateHardLinkW(win::extended_path(plain("second name")).c_str(),
                                win::extended_path(plain("file")).c_str(), nullptr));
    struct Case {
        std::string name;
        std::filesystem::path path;
        std::string error;
    };
    std::vector<Case> cases = {
        {"folder", plain("folder"), "not a regular file"},
        {"hard-linked file", plain("file"), "it has 2 links (names); it must have exactly one"},
        {"its second name", plain("second name"), "it has 2 links (names); it must have exactly one"},
    };
    if (make_symlink(plain("symlink"), L"elsewhere", false))
        cases.push_back({"link", plain("symlink"), "it is a link (symbolic link or junction); refusing to follow it"});
    if (make_junction(plain("junction"), plain("folder")))
        cases.push_back(
            {"junction", plain("junction"), "it is a link (symbolic link or junction); refusing to follow it"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_of([&] { ExclusiveFileLock::try_acquire(c.path); }), c.error);
    }
    EXPECT_EQ(read_native(plain("file")), "kept") << "a refused file is left as it was";
    EXPECT_FALSE(std::filesystem::exists(plain("elsewhere"))) << "a link is never followed";
}

TEST_F(WindowsFileLockTest, HolderIdIsMissingWhenNothingUsableIsRecorded) {
    EXPECT_EQ(lock_holder_process_id(plain("none.lock")), std::nullopt);
    for (const char* content : {"", "x12", "0\n", "\n"}) {
        write_native(plain("odd.lock"), content);
        EXPECT_EQ(lock_holder_process_id(plain("odd.lock")), std::nullopt) << content;
    }
}

}  // namespace
}  // namespace tw::test
