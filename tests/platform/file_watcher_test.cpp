#include "platform/file_watcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "test_support.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = platform::WatchNotice::Kind;

// Notices of a real watcher, collected as they come.
class Collected {
public:
    platform::WatchCallback callback() {
        return [this](platform::WatchNotice n) {
            std::lock_guard lock(mutex_);
            notices_.push_back(std::move(n));
            arrived_.notify_all();
        };
    }

    // Waits (generously: the machine may be busy) for a change of `path`.
    bool wait_for_change(const std::string& path) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, 20s, [&] { return seen_locked(path); });
    }

    bool seen(const std::string& path) {
        std::lock_guard lock(mutex_);
        return seen_locked(path);
    }

    void clear() {
        std::lock_guard lock(mutex_);
        notices_.clear();
    }

private:
    bool seen_locked(const std::string& path) const {
        return std::any_of(notices_.begin(), notices_.end(), [&](const platform::WatchNotice& n) {
            return n.kind == Kind::Changed && std::find(n.paths.begin(), n.paths.end(), path) != n.paths.end();
        });
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<platform::WatchNotice> notices_;
};

class FileWatcherTest : public ::testing::Test {
protected:
    FileWatcherTest() : root_((dir_.path() / "root").string()) { fs::create_directories(root_); }
    std::string p(const std::string& relative) const { return root_ + "/" + relative; }

    // Waits until everything before now has been reported (a marker file's
    // notice comes after them), then forgets it all.
    void settle() {
        const std::string marker = p("marker" + std::to_string(++markers_));
        write_file(marker, "m");
        ASSERT_TRUE(collected_.wait_for_change(marker));
        collected_.clear();
    }

    TempDir dir_;
    std::string root_;
    Collected collected_;
    int markers_ = 0;
};

TEST_F(FileWatcherTest, ReportsChangesAnywhereBelowARecursiveRoot) {
    write_file(p("old/deep/a.txt"), "a");
    auto watcher = platform::make_system_file_watcher(collected_.callback());
    ASSERT_EQ(watcher->watch(root_, true), std::nullopt);

    write_file(p("old/deep/a.txt"), "changed");
    EXPECT_TRUE(collected_.wait_for_change(p("old/deep/a.txt")));
    write_file(p("new.txt"), "n");
    EXPECT_TRUE(collected_.wait_for_change(p("new.txt")));
    fs::rename(p("new.txt"), p("renamed.txt"));
    EXPECT_TRUE(collected_.wait_for_change(p("renamed.txt")));
    fs::remove(p("renamed.txt"));
    EXPECT_TRUE(collected_.wait_for_change(p("renamed.txt")));

    // A directory created later is watched too.
    fs::create_directories(p("later"));
    EXPECT_TRUE(collected_.wait_for_change(p("later")));
    write_file(p("later/x.txt"), "x");
    EXPECT_TRUE(collected_.wait_for_change(p("later/x.txt")));
}

// After a directory moves inside the tree, changes below it carry the new
// path; after one moves out, nothing below it is reported any more.
TEST_F(FileWatcherTest, DirectoryMovesKeepPathsCurrent) {
    write_file(p("a/sub/f.txt"), "f");
    auto watcher = platform::make_system_file_watcher(collected_.callback());
    ASSERT_EQ(watcher->watch(root_, true), std::nullopt);

    fs::rename(p("a"), p("b"));
    EXPECT_TRUE(collected_.wait_for_change(p("b")));
    settle();
    write_file(p("b/sub/f.txt"), "changed");
    EXPECT_TRUE(collected_.wait_for_change(p("b/sub/f.txt")));
    settle();
    EXPECT_FALSE(collected_.seen(p("a/sub/f.txt")));

    const std::string outside = (dir_.path() / "outside").string();
    fs::rename(p("b"), outside);
    EXPECT_TRUE(collected_.wait_for_change(p("b")));
    write_file(outside + "/sub/f.txt", "outside now");
    settle();  // by now the change outside would have been reported
    write_file(outside + "/sub/g.txt", "outside too");
    write_file(p("last"), "l");
    EXPECT_TRUE(collected_.wait_for_change(p("last")));
    EXPECT_FALSE(collected_.seen(p("b/sub/f.txt")));
    EXPECT_FALSE(collected_.seen(p("b/sub/g.txt")));
}

// A directory watched alone reports its own entries, not those of its
// subdirectories.
TEST_F(FileWatcherTest, NonRecursiveWatchStaysAtItsLevel) {
    fs::create_directories(p("sub"));
    auto watcher = platform::make_system_file_watcher(collected_.callback());
    ASSERT_EQ(watcher->watch(root_, false), std::nullopt);
    write_file(p("sub/inner.txt"), "i");
    write_file(p("top.txt"), "t");
    EXPECT_TRUE(collected_.wait_for_change(p("top.txt")));
    EXPECT_FALSE(collected_.seen(p("sub/inner.txt")));
}

TEST_F(FileWatcherTest, RegistrationFailuresAreReportedWithTheirText) {
    auto watcher = platform::make_system_file_watcher(collected_.callback());
    const auto missing = watcher->watch(p("missing"), true);
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, "No such file or directory");
    write_file(p("file"), "x");
    EXPECT_EQ(watcher->watch(p("file"), false), "Not a directory");
}

}  // namespace
}  // namespace tw
