// A stop that comes while the pipeline's loop waits: the test sees the
// wait in its thread's state, read from /proc, which POSIX alone has.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "security/pipeline/pipeline_loop_fixture.hpp"

namespace tw {
namespace {

// Whether a thread of this process is asleep, blocked in a wait ('S' in
// its /proc stat line, after the name in parentheses).
bool thread_is_asleep(pid_t tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'S';
}

TEST_F(PipelineLoopTest, AStopCutsTheReceiveWaitShortAndDrainingStartsAtOnce) {
    loop_.emplace(channel_.receiver, *pipeline_, running_, PipelineTimings{std::chrono::minutes(10)});
    loop_->start();
    const auto stored = count("events");
    send(make_test_event(Category::Auth, "a", "held", kTestNow));
    ASSERT_TRUE(loop_->iterate());
    EXPECT_EQ(count("events"), stored);  // still held
    // The stop must come while the loop waits: one that came first would
    // start the draining wait, which only a message or the senders' end
    // cuts short. So the stopper waits until this thread sleeps.
    const pid_t waiter = ::gettid();
    std::thread stopper([running = running_, waiter] {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!thread_is_asleep(waiter) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(1ms);
        running.stop();
    });
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(loop_->iterate());  // waits for a message until the stop
    // Far below the ten minutes of the wait: the stop woke it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(5));
    stopper.join();
    EXPECT_EQ(count("events"), stored + 1);
}

}  // namespace
}  // namespace tw
