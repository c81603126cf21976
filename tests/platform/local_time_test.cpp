// The host's UTC offset: whatever zone the machine is set to, it is a
// whole number of quarter hours within a day's half, in winter and summer
// of past and present years alike.
#include <gtest/gtest.h>

#include "platform/local_time.hpp"

namespace tw {
namespace {

TEST(LocalTime, OffsetIsAZoneOffsetAtAnyMoment) {
    // 1995-01-15, 1995-07-15, 2026-01-15, 2026-07-15, 2038-07-15 (UTC noon).
    for (std::int64_t moment : {790171200LL, 805809600LL, 1768478400LL, 1784116800LL, 2162980800LL}) {
        const auto offset = platform::local_utc_offset(moment).count();
        EXPECT_LE(std::abs(offset), 14 * 3600) << moment;
        EXPECT_EQ(offset % 900, 0) << moment;
    }
}

}  // namespace
}  // namespace tw
