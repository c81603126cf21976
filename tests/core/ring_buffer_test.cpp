/*
 * Checks that a RingBuffer drops its oldest samples both when it holds more than its length limit
 * and when a newer sample pushes older ones out of the time window.
 */
#include "core/ring_buffer.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

using namespace std::chrono;

struct Sample {
    UtcTime ts;
    int value;
};

TEST(RingBuffer, WindowAndLengthLimits) {
    const UtcTime t0 = sys_days(2026y / 1 / 1);
    RingBuffer<Sample> capped(900s, 3);
    for (int i = 0; i < 4; ++i) capped.push({t0 + seconds(i), i});
    ASSERT_EQ(capped.size(), 3u);
    EXPECT_EQ(capped.items().front().value, 1);

    RingBuffer<Sample> windowed(900s, 100);
    windowed.push({t0, 0});
    windowed.push({t0 + 1s, 1});
    windowed.push({t0 + 901s, 2});  // exactly at the cut-off the sample at t0+1s stays
    EXPECT_EQ(windowed.size(), 2u);
    // At t0+1802s the cut-off is t0+902s, so the samples at t0+1s and t0+901s both go and only the
    // newest stays.
    windowed.push({t0 + 1802s, 3});
    ASSERT_EQ(windowed.size(), 1u);
    EXPECT_EQ(windowed.items().front().value, 3);
}

}  // namespace
}  // namespace tw
