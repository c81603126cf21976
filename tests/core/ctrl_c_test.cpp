/*
 * Checks that handle_ctrl_c logs one shutdown warning for each request its callback reports, and
 * leaves the RunningFlag stopped.
 */
#include "core/ctrl_c.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "util/log.hpp"

namespace tw {
namespace {

TEST(CtrlC, EachRequestWarnsAndClearsTheFlag) {
    std::vector<std::string> lines;
    log::install_for_tests(log::Filter::at_level(log::Level::Info),
                           [&](const std::string& line) { lines.push_back(line); });
    RunningFlag flag;
    int requests = 2;
    // The callback returns true twice and then false, so exactly two warnings are expected.
    handle_ctrl_c(flag, [&] { return requests-- > 0; });
    log::uninstall_for_tests();

    EXPECT_FALSE(flag.is_running());
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_NE(line.find(" WARN shutdown signal received, finishing current cycle then exiting"),
                  std::string::npos)
            << line;
    }
}

}  // namespace
}  // namespace tw
