/*
 * Checks that parse_service_start_type reads the Start line's value as hexadecimal, with or
 * without a 0x prefix, and gives nothing when that value is empty, not hexadecimal, over 32 bits
 * or missing.
 */
#include "platform/tools/registry_tool.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(ServiceStartTypeParser, ReadsTheThirdPartAsHexadecimalFirst) {
    struct Case {
        std::string output;
        std::optional<std::uint32_t> start_type;
    };
    const Case cases[] = {
        {"\r\nHKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tarnwick\r\n    Start    REG_DWORD    0x4\r\n",
         4},
        {"Start REG_DWORD 0x0x2", 2},
        {"Start REG_DWORD 10", 16},  // hexadecimal even without the prefix
        {"Start REG_DWORD 0x", std::nullopt},
        {"Start REG_DWORD zz", std::nullopt},
        {"Start REG_DWORD 0x100000000", std::nullopt},
        {"Start REG_DWORD", std::nullopt},
        {"Type REG_DWORD 0x10\nStart\tREG_DWORD\t0x3\n", 3},
        {"nothing here", std::nullopt},
    };
    // 0x100000000 is one past the 32-bit maximum, so it gives nothing; the Type line before Start
    // shows that only the Start line's value is read.
    for (const Case& c : cases) EXPECT_EQ(platform::parse_service_start_type(c.output), c.start_type) << c.output;
}

}  // namespace
}  // namespace tw
