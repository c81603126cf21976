/*
 * Tests the Windows tool helpers over fake tools: failure text, output made valid UTF-8, a hung
 * tool stopped at the time limit, and elevation judged by net session.
 */
#include "platform/tools/windows_tools.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "fake_tools.hpp"
#include "platform/tools/elevation.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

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
    // Line breaks and blank lines collapse into one space; stderr counts only if it holds more
    // than blanks, and exit code -1 reads as a signal.
    for (const Case& c : cases) EXPECT_EQ(platform::tool_failure_text("sc.exe", c.result), c.text);
}

TEST(WindowsTools, OutputIsValidUtf8AndTheWaitIsBounded) {
    FakeTools tools;
    tools.add("sc.exe", {.out = "caf\xE9\n"});
    // The lone byte 0xE9 is not valid UTF-8, so it becomes U+FFFD, written as EF BF BD.
    EXPECT_EQ(platform::run_windows_tool("sc.exe", {}).out, "caf\xEF\xBF\xBD\n");

    tools.add("sc.exe", {.hang_seconds = 60});
    // The limit lasts until the end of the scope, so the 60-second hang is cut off after 200 ms.
    platform::ScopedWindowsToolTimeLimit limit(200ms);
    try {
        platform::run_windows_tool("sc.exe", {});
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(error_chain(e), "running sc.exe: no answer within 200 ms; the tool was stopped");
    }
}

TEST(Elevation, OnlyASucceedingNetSessionCounts) {
    FakeTools tools;
    tools.add("net.exe", {.exit_code = 1,
                          .cases = {{.leading_args = {"session"},
                                     .no_more_args = true,
                                     .answer = {.out = "There are no entries in the list.\r\n"}}}});
    // The tool's default exit code is 1, so only the answer to exactly `net session` can give
    // true.
    EXPECT_TRUE(platform::is_elevated());
    tools.add("net.exe", {.err = "System error 5 has occurred.\r\n", .exit_code = 2});
    EXPECT_FALSE(platform::is_elevated());
    tools.add("net.exe", {.hang_seconds = 60});
    platform::ScopedWindowsToolTimeLimit limit(200ms);
    // A run stopped at the time limit counts as not elevated instead of throwing.
    EXPECT_FALSE(platform::is_elevated());
}

}  // namespace
}  // namespace tw
