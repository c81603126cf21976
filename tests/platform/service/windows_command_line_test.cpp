/*
 * Checks that quote_windows_argument leaves plain arguments bare and quotes those that are empty
 * or hold blanks, tabs or quotes, doubling the backslashes that come before a quote or before the
 * closing quote. Also checks that windows_command_line joins the quoted arguments with single
 * spaces.
 */
#include "platform/service/windows_command_line.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
    struct Case {
        std::string argument;
        std::string quoted;
    };
    // For example, two backslashes followed by a quote become four backslashes plus an escaped
    // quote, while a lone backslash before a letter stays single.
    const Case cases[] = {
        {"C:\\Tarnwick\\tarnwick.exe", "C:\\Tarnwick\\tarnwick.exe"},
        {"C:\\Program Files\\Tarnwick\\tarnwick.exe", "\"C:\\Program Files\\Tarnwick\\tarnwick.exe\""},
        {"", "\"\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir with blank\\", "\"C:\\dir with blank\\\\\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"tab\there", "\"tab\there\""},
        {"back\\slash only", "\"back\\slash only\""},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::quote_windows_argument(c.argument), c.quoted) << c.argument;
    EXPECT_EQ(platform::windows_command_line({"C:\\a b\\t.exe", "--config", "C:\\c.toml", "service-run"}),
              "\"C:\\a b\\t.exe\" --config C:\\c.toml service-run");
}

}  // namespace
}  // namespace tw
