// The Windows watcher on paths the standard library cannot reach: longer
// than 260 characters, with non-ASCII names; and the system's buffer
// overflowing while the watcher's thread is busy.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/file_watcher.hpp"
#include "platform/watch_notices.hpp"
#include "platform/windows/windows_file_fixture.hpp"
#include "system_expectations.hpp"

namespace tw::test {
namespace {

class WindowsWatcherTest : public WindowsFiles {
protected:
    Collected collected_;
};

TEST_F(WindowsWatcherTest, LongAndNonAsciiPathsAreReportedInFull) {
    // Watched from the top, so every name reported is long.
    const std::string top = text(dir_.path());
    auto watcher = platform::make_system_file_watcher(collected_.callback());
    ASSERT_EQ(watcher->watch(top, true), std::nullopt);
    let_wine_watch_subfolders(dir_.path());

    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> reported;
    };
    const std::string file = text(deep("\u4e2d\u6587.txt"));
    const std::string renamed = text(deep("\u00e9t\u00e9.txt"));
    const std::string folder = text(deep("\u5b50"));
    const std::string inner = platform::join_path(folder, "\u00fc.txt");
    const std::vector<Step> steps = {
        {"create", [&] { write_native(deep("\u4e2d\u6587.txt"), "one\n"); }, {file}},
        {"modify", [&] { write_native(deep("\u4e2d\u6587.txt"), "two\n"); }, {file}},
        {"rename",
         [&] {
             ASSERT_TRUE(MoveFileExW(win::extended_path(deep("\u4e2d\u6587.txt")).c_str(),
                                     win::extended_path(deep("\u00e9t\u00e9.txt")).c_str(), 0));
         },
         {file, renamed}},
        {"new folder", [&] { ASSERT_TRUE(CreateDirectoryW(win::extended_path(deep("\u5b50")).c_str(), nullptr)); },
         {folder}},
        {"file in the new folder", [&] { write_native(platform::path_from_utf8(inner), "in\n"); }, {inner}},
        {"delete", [&] { ASSERT_TRUE(DeleteFileW(win::extended_path(deep("\u00e9t\u00e9.txt")).c_str())); }, {renamed}},
    };
    ASSERT_GT(file.size(), 260u);
    for (const Step& step : steps) {
        collected_.clear();
        step.change();
        for (const std::string& path : step.reported) EXPECT_TRUE(collected_.wait_for_change(path)) << step.what;
    }
}

// The system keeps what it could not deliver in a buffer of the watcher's
// size; a burst beyond it while the watcher's thread is busy is reported
// as lost, and the watcher goes on.
TEST_F(WindowsWatcherTest, OverflowIsReportedAndWatchingGoesOn) {
    const std::string top = text(dir_.path());
    auto watcher = platform::make_system_file_watcher(collected_.callback());
    ASSERT_EQ(watcher->watch(top, true), std::nullopt);
    collected_.hold();
    write_native(plain("first"), "f");
    ASSERT_TRUE(collected_.wait_for_change(text(plain("first"))));
    for (int i = 0; i < 3000; ++i) write_native(plain("burst-" + std::to_string(i) + ".txt"), "x");
    collected_.release();
    ASSERT_TRUE(collected_.wait_for_change_or_overflow(text(plain("burst-2999.txt"))));
    write_native(plain("after"), "a");
    ASSERT_TRUE(collected_.wait_for_change(text(plain("after"))));
    EXPECT_TRUE(collected_.overflowed());
}

// Destroying the watcher ends its waits at once; nothing is reported
// afterwards.
TEST_F(WindowsWatcherTest, DestroyingEndsEveryWait) {
    auto watcher = platform::make_system_file_watcher(collected_.callback());
    ASSERT_EQ(watcher->watch(text(dir_.path()), true), std::nullopt);
    ASSERT_EQ(watcher->watch(text(deep_dir_), false), std::nullopt);
    watcher.reset();
    collected_.clear();
    write_native(plain("late"), "l");
    write_native(deep("late"), "l");
    EXPECT_TRUE(collected_.changed_paths().empty());
}

}  // namespace
}  // namespace tw::test
