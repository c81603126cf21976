#include "platform/file_watcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "platform/watch_notices.hpp"
#include "system_expectations.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Collected;

class FileWatcherTest : public ::testing::Test {
protected:
    FileWatcherTest() : root_(platform::utf8_from_path(dir_.path() / "root")) {
        fs::create_directories(dir_.path() / "root");
    }
    // A path below the root in the system's own form, as the watcher
    // reports it.
    std::string p(const std::string& relative) const {
        return platform::join_path(root_, platform::to_native_separators(relative));
    }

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
    let_wine_watch_subfolders(platform::path_from_utf8(root_));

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
    if (running_under_wine())
        GTEST_SKIP() << "Wine stops reporting changes below a folder moved inside a watched tree";
    write_file(p("a/sub/f.txt"), "f");
    auto watcher = platform::make_system_file_watcher(collected_.callback());
    ASSERT_EQ(watcher->watch(root_, true), std::nullopt);
    let_wine_watch_subfolders(platform::path_from_utf8(root_));

    fs::rename(p("a"), p("b"));
    EXPECT_TRUE(collected_.wait_for_change(p("b")));
    settle();
    write_file(p("b/sub/f.txt"), "changed");
    EXPECT_TRUE(collected_.wait_for_change(p("b/sub/f.txt")));
    settle();
    EXPECT_FALSE(collected_.seen(p("a/sub/f.txt")));

    const fs::path outside = dir_.path() / "outside";
    fs::rename(p("b"), outside);
    EXPECT_TRUE(collected_.wait_for_change(p("b")));
    write_file(outside / "sub" / "f.txt", "outside now");
    settle();  // by now the change outside would have been reported
    write_file(outside / "sub" / "g.txt", "outside too");
    write_file(p("last"), "l");
    EXPECT_TRUE(collected_.wait_for_change(p("last")));
    EXPECT_FALSE(collected_.seen(p("b/sub/f.txt")));
    EXPECT_FALSE(collected_.seen(p("b/sub/g.txt")));
}

// A directory registered by a link to it is watched through the link,
// with every directory below it, and reported under the link's path; a
// link found inside is not followed.
TEST_F(FileWatcherTest, DirectoryRegisteredThroughALinkIsWatchedWhole) {
    const fs::path real = dir_.path() / "real";
    const fs::path elsewhere = dir_.path() / "elsewhere";
    write_file(real / "deep" / "a.txt", "a");
    write_file(elsewhere / "e.txt", "e");
    if (!try_create_symlink(real, dir_.path() / "link") || !try_create_symlink(elsewhere, real / "inner"))
        GTEST_SKIP() << "this system does not let the test make links";
    root_ = platform::utf8_from_path(dir_.path() / "link");
    auto watcher = platform::make_system_file_watcher(collected_.callback());
    ASSERT_EQ(watcher->watch(root_, true), std::nullopt);
    let_wine_watch_subfolders(real);

    write_file(real / "deep" / "a.txt", "changed");
    EXPECT_TRUE(collected_.wait_for_change(p("deep/a.txt")));
    write_file(elsewhere / "e.txt", "changed");
    write_file(real / "new.txt", "n");
    EXPECT_TRUE(collected_.wait_for_change(p("new.txt")));  // after the change elsewhere
    EXPECT_FALSE(collected_.seen(p("inner/e.txt")));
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
    EXPECT_EQ(*missing, system_text(std::errc::no_such_file_or_directory, kWinFileNotFound));
    write_file(p("file"), "x");
    EXPECT_EQ(watcher->watch(p("file"), false), system_text(std::errc::not_a_directory, kWinDirectoryName));
}

// A rename is the removal of the old name and the creation of the new one:
// both are reported.
TEST_F(FileWatcherTest, RenameReportsBothNames) {
    write_file(p("before.txt"), "b");
    fs::create_directories(p("dir"));
    auto watcher = platform::make_system_file_watcher(collected_.callback());
    ASSERT_EQ(watcher->watch(root_, true), std::nullopt);
    for (const auto& [from, to] : {std::pair{"before.txt", "after.txt"}, std::pair{"dir", "moved"}}) {
        fs::rename(p(from), p(to));
        EXPECT_TRUE(collected_.wait_for_change(p(to))) << to;
        EXPECT_TRUE(collected_.wait_for_change(p(from))) << from;
    }
}

// More changes than the system holds while the watcher's thread is busy:
// either every one is reported or the loss is (the caller then rescans),
// and changes after the burst are reported again.
TEST_F(FileWatcherTest, BurstIsReportedWholeOrAsLost) {
    auto watcher = platform::make_system_file_watcher(collected_.callback());
    ASSERT_EQ(watcher->watch(root_, true), std::nullopt);
    collected_.hold();
    write_file(p("first"), "f");
    ASSERT_TRUE(collected_.wait_for_change(p("first")));  // the watcher's thread now waits in the callback
    constexpr int kFiles = 3000;
    std::set<std::string> burst;
    for (int i = 0; i < kFiles; ++i) {
        const std::string file = p("burst-" + std::to_string(i) + ".txt");
        write_file(file, "x");
        burst.insert(file);
    }
    collected_.release();
    // Changes made before the loss is reported may be part of it.
    ASSERT_TRUE(collected_.wait_for_change_or_overflow(*burst.rbegin()));
    write_file(p("after"), "a");
    ASSERT_TRUE(collected_.wait_for_change(p("after")));
    if (!collected_.overflowed()) {
        const std::vector<std::string> changed = collected_.changed_paths();
        const std::set<std::string> seen(changed.begin(), changed.end());
        EXPECT_TRUE(std::includes(seen.begin(), seen.end(), burst.begin(), burst.end()));
    }
}

}  // namespace
}  // namespace tw
