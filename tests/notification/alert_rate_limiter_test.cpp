#include "notification/alert_rate_limiter.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

using namespace std::chrono_literals;

const MonoTime kLimiterStart = MonoTime(100h);

// Offers an alert titled `title` at `t` seconds; the title it goes out
// with, or "suppressed".
std::string offer(AlertRateLimiter& limiter, std::chrono::seconds t, std::string title = "X") {
    SecurityAlert alert;
    alert.title = std::move(title);
    return limiter.admit(alert, kLimiterStart + t) ? alert.title : "suppressed";
}

TEST(AlertRateLimiter, ThirtyPerRollingHourThenCountInTitle) {
    AlertRateLimiter limiter;
    for (int i = 0; i < 30; ++i) EXPECT_EQ(offer(limiter, std::chrono::seconds(i)), "X") << i;
    EXPECT_EQ(offer(limiter, 30s), "suppressed");
    EXPECT_EQ(offer(limiter, 31s), "suppressed");
    EXPECT_EQ(offer(limiter, 3599s), "suppressed");  // the oldest is not yet an hour old
    EXPECT_EQ(limiter.suppressed(), 3u);
    // Exactly an hour after the first, its place is free again.
    EXPECT_EQ(offer(limiter, 3600s),
              "X (+3 more alerts suppressed by rate limit; see `tarnwick alerts`)");
    EXPECT_EQ(limiter.suppressed(), 0u);
    EXPECT_EQ(offer(limiter, 3601s), "X");  // the count went out once
    EXPECT_EQ(offer(limiter, 3601s), "suppressed");
    EXPECT_EQ(offer(limiter, 3602s, "Y"),
              "Y (+1 more alerts suppressed by rate limit; see `tarnwick alerts`)");
}

TEST(AlertRateLimiter, InstantsAfterNowStay) {
    AlertRateLimiter limiter;
    for (int i = 0; i < 30; ++i) offer(limiter, 7200s);
    // A clock reading before the recorded instants: they count as age zero.
    EXPECT_EQ(offer(limiter, 0s), "suppressed");
    EXPECT_EQ(offer(limiter, 10799s), "suppressed");
    EXPECT_EQ(offer(limiter, 10800s),
              "X (+2 more alerts suppressed by rate limit; see `tarnwick alerts`)");
}

}  // namespace
}  // namespace tw
