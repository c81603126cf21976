/*
 * Exercises the bounded channel from make_channel. It covers ordered delivery and closing once
 * every sender is gone or the receiver is dropped. It also covers try_send on a full channel and
 * waits that end on a value, a timeout, closing or a stopped RunningFlag. Tests with a second
 * thread use short sleeps so that one side is already blocked when the other acts.
 */
#include "core/channel.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace tw {
namespace {

TEST(Channel, DeliversInOrderAndClosesWhenLastSenderGoes) {
    auto ch = make_channel<int>(4);
    {
        // The copy counts as a second sender, so the channel stays open until both it and
        // ch.sender are gone.
        Sender<int> second = ch.sender;
        EXPECT_TRUE(second.send(1));
        EXPECT_TRUE(ch.sender.send(2));
    }
    // Releasing the last sender closes the channel while values 1 and 2 are still queued.
    ch.sender.release();
    int v = 0;
    EXPECT_EQ(ch.receiver.recv_timeout(v, 10ms), RecvStatus::Value);
    EXPECT_EQ(v, 1);
    // Closed, but what it holds is still delivered.
    EXPECT_EQ(ch.receiver.recv(), std::optional<int>(2));
    // Once a closed channel is drained, it reports Closed without waiting out the timeout, and
    // recv gives nullopt.
    EXPECT_EQ(ch.receiver.recv_timeout(v, 10ms), RecvStatus::Closed);
    EXPECT_EQ(ch.receiver.recv(), std::nullopt);
}

TEST(Channel, TrySendReportsFullAndKeepsTheValue) {
    auto ch = make_channel<std::string>(1);
    std::string a = "a", b = "b";
    EXPECT_EQ(ch.sender.try_send(a), TrySend::Sent);
    // With capacity one the second try_send fails without moving from b, so the caller still holds
    // the value.
    EXPECT_EQ(ch.sender.try_send(b), TrySend::Full);
    EXPECT_EQ(b, "b");
    std::string out;
    EXPECT_EQ(ch.receiver.recv_timeout(out, 1ms), RecvStatus::Value);
    // An empty channel that still has a sender waits out the timeout and reports Timeout.
    EXPECT_EQ(ch.receiver.recv_timeout(out, 1ms), RecvStatus::Timeout);
}

TEST(Channel, BlockedSenderWakesWhenReceiverGoes) {
    auto ch = make_channel<int>(1);
    ASSERT_TRUE(ch.sender.send(1));
    std::atomic<int> result{-1};
    // The thread holds its own Sender copy, so only dropping the receiver can end its blocked
    // send.
    std::thread t([&, s = ch.sender] { result = s.send(2) ? 1 : 0; });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(result.load(), -1);  // still blocked: the channel is full
    { auto gone = std::move(ch.receiver); }
    t.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(ch.sender.try_send(3), TrySend::Closed);
}

TEST(Channel, BlockedSenderProceedsWhenSpaceFrees) {
    auto ch = make_channel<int>(1);
    ASSERT_TRUE(ch.sender.send(1));
    // The thread's send blocks on the full channel until the first recv frees the slot.
    std::thread t([s = ch.sender] { EXPECT_TRUE(s.send(2)); });
    EXPECT_EQ(ch.receiver.recv(), std::optional<int>(1));
    EXPECT_EQ(ch.receiver.recv(), std::optional<int>(2));
    t.join();
}

TEST(Channel, ReceiverWakesWhenLastSenderGoes) {
    auto ch = make_channel<int>(1);
    // The only sender is moved into the thread, so its release there is what closes the channel.
    std::thread t([s = std::move(ch.sender)]() mutable {
        std::this_thread::sleep_for(20ms);
        s.release();
    });
    int v;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ch.receiver.recv_timeout(v, 60s), RecvStatus::Closed);
    // Far below the minute asked for: the sender's going woke the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    t.join();
}

TEST(Channel, ReceiveWithTheRunningFlagEndsWhenTheFlagIsCleared) {
    auto channel = make_channel<int>(4);
    RunningFlag flag;
    std::thread stopper([flag] {
        std::this_thread::sleep_for(20ms);
        flag.stop();
    });
    int value = 0;
    const auto start = std::chrono::steady_clock::now();
    // Stopping the flag mid-wait gives Timeout, not Closed, because channel.sender is still alive.
    EXPECT_EQ(channel.receiver.recv_timeout(value, 60s, flag), RecvStatus::Timeout);
    // Far below the minute asked for: the stop woke the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    stopper.join();

    // Values still come first; with the flag cleared nothing waits.
    ASSERT_TRUE(channel.sender.send(7));
    EXPECT_EQ(channel.receiver.recv_timeout(value, 60s, flag), RecvStatus::Value);
    EXPECT_EQ(value, 7);
    // With the flag already stopped and nothing queued, the call returns Timeout at once instead
    // of waiting.
    EXPECT_EQ(channel.receiver.recv_timeout(value, 60s, flag), RecvStatus::Timeout);
}

}  // namespace
}  // namespace tw
