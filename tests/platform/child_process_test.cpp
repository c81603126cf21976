#include "platform/child_process.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>

#include "fake_tools.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, TimeBoundKillsTheWholeProcessGroup) {
    FakeTools tools;
    // A grandchild holding the output pipe open as well.
    tools.add("hang", "sleep 60 & echo $! > \"$1\"; echo started; sleep 60");
    TempDir dir;
    const auto pid_file = dir.path() / "grandchild";
    const auto start = std::chrono::steady_clock::now();
    // Long enough for the script to start its grandchild on a loaded machine.
    auto r = platform::run_tool("hang", {pid_file.string()}, platform::ToolOptions{5s});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_EQ(r.out, "started\n");
    const pid_t grandchild = std::stoi(read_file(pid_file));
    // Killed with its group (it may linger as a zombie of init for a moment).
    for (int i = 0; i < 100 && kill(grandchild, 0) == 0; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_NE(kill(grandchild, 0), 0);

    tools.add("quick", "echo ok");
    auto quick = platform::run_tool("quick", {}, platform::ToolOptions{30s});
    EXPECT_FALSE(quick.timed_out);
    EXPECT_EQ(quick.exit_code, 0);
    EXPECT_EQ(quick.out, "ok\n");
}

TEST(ChildProcess, TimeBoundCoversAChildThatClosesItsOutputAndRunsOn) {
    FakeTools tools;
    tools.add("detaches", "echo started; exec >/dev/null 2>&1; sleep 60");
    const auto start = std::chrono::steady_clock::now();
    auto r = platform::run_tool("detaches", {}, platform::ToolOptions{5s});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.out, "started\n");
}

TEST(ChildProcess, AnArgumentWithANulIsRefusedBeforeStarting) {
    FakeTools tools;
    tools.add("tool", "exit 0");
    try {
        platform::run_tool("tool", {std::string("a\0b", 3)});
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(error_chain(e), "running tool: an argument holds a NUL character");
    }
}

}  // namespace
}  // namespace tw
