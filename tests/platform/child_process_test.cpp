#include "platform/child_process.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "fake_tools.hpp"
#include "support/test_child.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, TimeBoundKillsTheChildAndWhatItStarted) {
    FakeTools tools;
    TempDir dir;
    const auto pid_file = dir.path() / "grandchild";
    // A grandchild holding the output pipe open as well.
    tools.add("hang", {.out = "started\n", .hang_seconds = 60, .grandchild_pid_file = pid_file});
    const auto start = std::chrono::steady_clock::now();
    // Long enough for the fake to start its grandchild on a loaded machine.
    auto r = platform::run_tool("hang", {}, platform::ToolOptions{5s});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_EQ(r.out, "started\n");
    EXPECT_TRUE(process_gone_within(std::stoll(read_file(pid_file)), 5s));

    tools.add("quick", {.out = "ok\n"});
    auto quick = platform::run_tool("quick", {}, platform::ToolOptions{30s});
    EXPECT_FALSE(quick.timed_out);
    EXPECT_EQ(quick.exit_code, 0);
    EXPECT_EQ(quick.out, "ok\n");
}

TEST(ChildProcess, TimeBoundCoversAChildThatClosesItsOutputAndRunsOn) {
    FakeTools tools;
    tools.add("detaches", {.out = "started\n", .close_output = true, .hang_seconds = 60});
    const auto start = std::chrono::steady_clock::now();
    auto r = platform::run_tool("detaches", {}, platform::ToolOptions{5s});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.out, "started\n");
}

TEST(ChildProcess, AnArgumentWithANulIsRefusedBeforeStarting) {
    FakeTools tools;
    tools.add("tool", {});
    try {
        platform::run_tool("tool", {std::string("a\0b", 3)});
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(error_chain(e), "running tool: an argument holds a NUL character");
    }
}

}  // namespace
}  // namespace tw
