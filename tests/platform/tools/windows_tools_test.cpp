#include "platform/tools/windows_tools.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "fake_tools.hpp"
#include "platform/child_process.hpp"
#include "platform/tools/elevation.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

TEST(ChildProcessTimeLimit, AHungToolAndItsChildrenAreStoppedAtTheLimit) {
    FakeTools tools;
    // The grandchild keeps the output pipes open after its parent is gone.
    tools.add("hangs", "sleep 60 & sleep 60");
    tools.add("leaves-a-child", "(sleep 60 &); echo started");
    for (const char* tool : {"hangs", "leaves-a-child"}) {
        auto start = std::chrono::steady_clock::now();
        try {
            platform::run_tool(tool, {}, 300ms);
            ADD_FAILURE() << tool << " returned";
        } catch (const Error& e) {
            EXPECT_EQ(error_chain(e), std::string("running ") + tool + ": no answer within 300 ms; the tool was stopped");
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << tool;
    }
    // Within the limit nothing changes.
    tools.add("quick", "echo out; echo err >&2; exit 4");
    platform::ToolResult r = platform::run_tool("quick", {}, 20s);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.out, "out\n");
}

TEST(ChildProcessTimeLimit, AnArgumentWithANulIsRefusedBeforeStarting) {
    FakeTools tools;
    tools.add("tool", "exit 0");
    try {
        platform::run_tool("tool", {std::string("a\0b", 3)});
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(error_chain(e), "running tool: an argument holds a NUL character");
    }
}

TEST(WindowsTools, FailureTextComesFromStandardErrorElseStandardOutput) {
    struct Case {
        platform::ToolResult result;
        std::string text;
    };
    const Case cases[] = {
        {{5, "[SC] OpenService FAILED 5:\r\n\r\nAccess is denied.\r\n\r\n", ""},
         "[SC] OpenService FAILED 5: Access is denied."},
        {{1, "ignored\r\n", "ERROR: Access is denied.\r\n"}, "ERROR: Access is denied."},
        {{1, "only blanks on stderr\r\n", " \r\n"}, "only blanks on stderr"},
        {{49, "", ""}, "sc.exe exited with code 49"},
        {{-1, "", ""}, "sc.exe was ended by a signal"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::tool_failure_text("sc.exe", c.result), c.text);
}

TEST(WindowsTools, OutputIsValidUtf8AndTheWaitIsBounded) {
    FakeTools tools;
    tools.add("sc.exe", "printf 'caf\\351\\n'");
    EXPECT_EQ(platform::run_windows_tool("sc.exe", {}).out, "caf\xEF\xBF\xBD\n");

    tools.add("sc.exe", "sleep 60");
    platform::ScopedWindowsToolTimeLimit limit(200ms);
    EXPECT_THROW(platform::run_windows_tool("sc.exe", {}), Error);
}

TEST(Elevation, OnlyASucceedingNetSessionCounts) {
    FakeTools tools;
    EXPECT_FALSE(platform::is_elevated());  // no net.exe at all
    tools.add("net.exe", "[ \"$*\" = session ] && echo 'There are no entries in the list.'");
    EXPECT_TRUE(platform::is_elevated());
    tools.add("net.exe", "echo 'System error 5 has occurred.' >&2; exit 2");
    EXPECT_FALSE(platform::is_elevated());
    tools.add("net.exe", "sleep 60");
    platform::ScopedWindowsToolTimeLimit limit(200ms);
    EXPECT_FALSE(platform::is_elevated());
}

}  // namespace
}  // namespace tw
