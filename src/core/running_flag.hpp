// The shared "agent is running" flag: true while the agent runs; a stop
// request clears it and every long-running loop polls it. Loops that
// sleep between rounds sleep with `wait_for`, which a stop request cuts
// short at once; a thread that waits on something else (a channel, a
// descriptor) subscribes with `on_stop` to be woken the same way.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace tw {

class RunningFlag {
    struct State;

public:
    RunningFlag() : state_(std::make_shared<State>(true)) {}
    explicit RunningFlag(bool initial) : state_(std::make_shared<State>(initial)) {}

    // Copies share the same flag.
    bool is_running() const { return state_->running.load(); }
    void stop() const { set(false); }
    void set(bool running) const {
        {
            std::lock_guard lock(state_->mutex);
            const bool stopping = state_->running.load() && !running;
            state_->running.store(running);
            if (stopping)
                for (const auto& wake : state_->on_stop) wake();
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

    // While kept, a subscription's function is called when the flag is
    // cleared; it is removed when the subscription goes.
    class Subscription {
    public:
        Subscription(std::shared_ptr<State> state, std::list<std::function<void()>>::iterator entry)
            : state_(std::move(state)), entry_(entry) {}
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() {
            std::lock_guard lock(state_->mutex);
            state_->on_stop.erase(entry_);
        }

    private:
        std::shared_ptr<State> state_;
        std::list<std::function<void()>>::iterator entry_;
    };

    // `wake` runs on the thread that clears the flag, under the flag's own
    // lock: it may only wake a waiter (notify a condition variable, write
    // to a descriptor), never wait or touch this flag. A flag already
    // cleared is not reported: check `is_running` after subscribing.
    [[nodiscard]] Subscription on_stop(std::function<void()> wake) const {
        std::lock_guard lock(state_->mutex);
        state_->on_stop.push_back(std::move(wake));
        return Subscription(state_, std::prev(state_->on_stop.end()));
    }

private:
    struct State {
        explicit State(bool initial) : running(initial) {}
        std::atomic<bool> running;
        std::mutex mutex;
        std::condition_variable wake;
        std::list<std::function<void()>> on_stop;
    };
    std::shared_ptr<State> state_;
};

}  // namespace tw
