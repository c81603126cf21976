/*
 * Checks when IntervalTimer first fires, given its creation time, its period and how far back its
 * first firing may be placed. It also checks that a clock reading earlier than the last firing
 * never fires.
 */
#include "core/interval_timer.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

using namespace std::chrono;

// Builds a monotonic time point at d after the clock's epoch.
MonoTime mono(nanoseconds d) { return MonoTime(duration_cast<MonoTime::duration>(d)); }

TEST(IntervalTimer, FirstFiringDependsOnHowFarTheClockReachesBack) {
    // Long after boot: at once.
    IntervalTimer late(mono(hours(48)), hours(1), hours(1));
    EXPECT_TRUE(late.fire_if_due(mono(hours(48))));
    EXPECT_FALSE(late.fire_if_due(mono(hours(48) + minutes(59))));
    EXPECT_TRUE(late.fire_if_due(mono(hours(49))));

    // Right after boot: one period after creation.
    IntervalTimer early(mono(minutes(10)), hours(1), hours(1));
    EXPECT_FALSE(early.fire_if_due(mono(minutes(10))));
    EXPECT_FALSE(early.fire_if_due(mono(minutes(69))));
    EXPECT_TRUE(early.fire_if_due(mono(minutes(70))));

    // A heartbeat placed two periods back fires at once.
    IntervalTimer heartbeat(mono(seconds(200)), seconds(60), seconds(120));
    EXPECT_TRUE(heartbeat.fire_if_due(mono(seconds(200))));
    // At 100 s the clock cannot reach 120 s back, so the timer first fires one period after
    // creation, at 160 s, as the early case does at 70 minutes.
    IntervalTimer boot_heartbeat(mono(seconds(100)), seconds(60), seconds(120));
    EXPECT_FALSE(boot_heartbeat.fire_if_due(mono(seconds(159))));
    EXPECT_TRUE(boot_heartbeat.fire_if_due(mono(seconds(160))));
}

TEST(IntervalTimer, ClockBeforeTheLastFiringNeverFires) {
    // With no reach-back the last firing is creation at 48 h, and a reading of 10 h leaves it
    // there.
    IntervalTimer timer(mono(hours(48)), hours(1), seconds(0));
    EXPECT_FALSE(timer.fire_if_due(mono(hours(10))));
    EXPECT_EQ(timer.last_fired(), mono(hours(48)));
    EXPECT_TRUE(timer.fire_if_due(mono(hours(49))));
}

}  // namespace
}  // namespace tw
