/*
 * Pins the two timestamp formats: storage text keeps six truncated fractional digits, while text
 * for people is floored to whole seconds, so an instant just before the epoch shows the previous
 * second.
 */
#include "util/timestamp.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

using namespace std::chrono;

TEST(StorageTimestamp, SixDigitsTruncated) {
    UtcTime t = sys_days(2026y / 1 / 2) + 3h + 4min + 5s;
    EXPECT_EQ(storage_timestamp(t + 1999ns), "2026-01-02T03:04:05.000001Z");
    EXPECT_EQ(storage_timestamp(t), "2026-01-02T03:04:05.000000Z");
    EXPECT_EQ(storage_timestamp(t + 999999999ns), "2026-01-02T03:04:05.999999Z");
}

TEST(PeopleTimes, WholeSecondsTowardThePast) {
    UtcTime t = sys_days(2026y / 1 / 2) + 3h + 4min + 5s + 999ms;
    EXPECT_EQ(utc_date_time(t, ' '), "2026-01-02 03:04:05");
    EXPECT_EQ(utc_time_of_day(t), "03:04:05");
    EXPECT_EQ(utc_time_of_day(sys_days(1970y / 1 / 1) - 500ms), "23:59:59");
}

}  // namespace
}  // namespace tw
