#include "core/ordered_workers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace tw {
namespace {

// Results come back in submission order whatever order the jobs end in,
// and a job's exception comes out of the take that returns its result.
TEST(OrderedWorkers, ResultsInSubmissionOrderAndExceptionsAtTheirTake) {
    OrderedWorkers<int> pool("test-workers", 4, 100);
    for (int i = 0; i < 20; ++i)
        pool.submit([i] {
            std::this_thread::sleep_for(std::chrono::milliseconds((20 - i) % 5));
            if (i == 7) throw std::runtime_error("job 7 failed");
            return i;
        });
    for (int i = 0; i < 20; ++i) {
        if (i == 7) {
            EXPECT_THROW(pool.take(), std::runtime_error);
            continue;
        }
        EXPECT_EQ(pool.take(), i);
    }
    EXPECT_TRUE(pool.empty());
}

// The window fills by job count or by the costs the jobs name; one job
// dearer than the whole budget is still accepted on its own.
TEST(OrderedWorkers, WindowFillsByCountOrByCost) {
    OrderedWorkers<int> by_count("test-workers", 2, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(by_count.full());
        by_count.submit([i] { return i; });
    }
    EXPECT_TRUE(by_count.full());
    by_count.take();
    EXPECT_FALSE(by_count.full());

    OrderedWorkers<int> by_cost("test-workers", 2, 100, 1000);
    by_cost.submit([] { return 1; }, 600);
    EXPECT_FALSE(by_cost.full());
    by_cost.submit([] { return 2; }, 400);
    EXPECT_TRUE(by_cost.full());
    EXPECT_EQ(by_cost.take(), 1);
    EXPECT_FALSE(by_cost.full());
    EXPECT_EQ(by_cost.take(), 2);
    by_cost.submit([] { return 3; }, 5000);
    EXPECT_TRUE(by_cost.full());
    EXPECT_EQ(by_cost.take(), 3);
    EXPECT_FALSE(by_cost.full());
}

}  // namespace
}  // namespace tw
