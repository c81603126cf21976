#include "core/running_flag.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tw {
namespace {

using namespace std::chrono_literals;

// Also with the longest interval a setting can give: the wait must not
// return at once and spin.
TEST(RunningFlag, WaitReturnsAtOnceWhenAnotherThreadStops) {
    for (auto timeout : {std::chrono::nanoseconds(60s), std::chrono::nanoseconds::max()}) {
        RunningFlag flag;
        std::thread stopper([copy = flag] {
            std::this_thread::sleep_for(20ms);
            copy.stop();
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(flag.wait_for(timeout));
        // Far below the minute asked for: the stop woke the wait.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
        stopper.join();
    }
}

TEST(RunningFlag, WaitTimesOutWhileRunningAndSkipsWhenStopped) {
    RunningFlag flag;
    EXPECT_TRUE(flag.wait_for(1ms));
    flag.stop();
    EXPECT_FALSE(flag.wait_for(60s));
    EXPECT_FALSE(RunningFlag(false).wait_for(60s));
}

TEST(RunningFlag, SubscribersAreCalledOnceByTheStopWhileSubscribed) {
    RunningFlag flag;
    int gone = 0, kept = 0;
    { auto subscription = flag.on_stop([&] { ++gone; }); }
    auto subscription = flag.on_stop([&] { ++kept; });
    flag.stop();
    flag.stop();
    EXPECT_EQ(gone, 0);
    EXPECT_EQ(kept, 1);
}

}  // namespace
}  // namespace tw
