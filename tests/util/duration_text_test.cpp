/*
 * Checks format_duration on whole seconds, including zero and a negative value.
 */
#include "util/duration_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace tw {
namespace {

TEST(FormatDuration, Table) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {59, "59s"}, {60, "1m 0s"}, {3599, "59m 59s"}, {3600, "1h 0m"}, {7322, "2h 2m"}, {-5, "-5s"}, {0, "0s"}};
    for (auto [s, text] : cases) EXPECT_EQ(format_duration(s), text) << s;
}

}  // namespace
}  // namespace tw
