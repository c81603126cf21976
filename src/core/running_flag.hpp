// The shared "agent is running" flag: true while the agent runs; a stop
// request clears it and every long-running loop polls it. Loops that
// sleep between rounds sleep with `wait_for`, which a stop request cuts
// short at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tw {

class RunningFlag {
public:
    RunningFlag() : state_(std::make_shared<State>(true)) {}
    explicit RunningFlag(bool initial) : state_(std::make_shared<State>(initial)) {}

    // Copies share the same flag.
    bool is_running() const { return state_->running.load(); }
    void stop() const { set(false); }
    void set(bool running) const {
        {
            std::lock_guard lock(state_->mutex);
            state_->running.store(running);
        }
        state_->wake.notify_all();
    }

    // Sleeps up to `timeout`, returning early when the flag is cleared.
    // Returns whether the flag is still set. A timeout beyond a century
    // (a huge configured interval) waits a century: the wait's end must
    // stay representable on the monotonic clock, or it would be in the
    // past and the wait would return at once.
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
        constexpr auto kLongest = std::chrono::hours(24 * 365 * 100);
        std::unique_lock lock(state_->mutex);
        const auto stop_requested = [this] { return !state_->running.load(); };
        if (timeout > kLongest)
            state_->wake.wait_for(lock, kLongest, stop_requested);
        else
            state_->wake.wait_for(lock, timeout, stop_requested);
        return state_->running.load();
    }

private:
    struct State {
        explicit State(bool initial) : running(initial) {}
        std::atomic<bool> running;
        std::mutex mutex;
        std::condition_variable wake;
    };
    std::shared_ptr<State> state_;
};

}  // namespace tw
