/*
 * Checks that a NamedThread reports its end even when its function throws, that waiting gives up
 * at the deadline, and that error_chain joins nested with_context messages outermost first.
 */
#include "core/thread.hpp"

#include <gtest/gtest.h>

#include "util/error.hpp"

using namespace std::chrono_literals;

namespace tw {
namespace {

TEST(NamedThread, ReportsFinishedAndSwallowsExceptions) {
    auto ok = NamedThread::spawn("worker", [] {});
    auto bad = NamedThread::spawn("thrower", [] { throw Error("boom"); });
    auto deadline = std::chrono::steady_clock::now() + 5s;
    EXPECT_TRUE(ok.wait_finished(deadline));
    EXPECT_TRUE(bad.wait_finished(deadline));
    ok.join();
    bad.join();
    EXPECT_EQ(ok.name(), "worker");
}

TEST(NamedThread, WaitGivesUpAtTheDeadlineAndCanBeLeftBehind) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto stuck = NamedThread::spawn("stuck", [release] {
        while (!release->load()) std::this_thread::sleep_for(1ms);
    });
    // The thread loops until release is set, so this wait must return false at its 20 ms deadline.
    EXPECT_FALSE(stuck.wait_finished(std::chrono::steady_clock::now() + 20ms));
    // Detached before release so the test does not wait on it; the lambda's own copy of the
    // shared_ptr keeps the flag alive after the test returns.
    stuck.detach();
    release->store(true);
}

TEST(ErrorChain, JoinsContextsOutermostFirst) {
    try {
        with_context("outer", [] {
            with_context("middle", [] { throw Error("innermost"); });
        });
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_EQ(error_chain(e), "outer: middle: innermost");
        // error_message gives only the outermost layer's own text, unlike error_chain.
        EXPECT_EQ(error_message(std::current_exception()), "outer");
    }
}

}  // namespace
}  // namespace tw
