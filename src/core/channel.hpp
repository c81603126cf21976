// A bounded multi-producer, single-consumer channel.
//
// Senders are copyable; the channel is closed when the last sender is gone
// (or released). The receiver is unique; once it is gone, sends fail and
// blocked senders wake up. A closed channel still delivers what it holds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/running_flag.hpp"

namespace tw {

enum class TrySend { Sent, Full, Closed };
enum class RecvStatus { Value, Timeout, Closed };

namespace detail {

template <class T>
struct ChannelState {
    explicit ChannelState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
    std::mutex mutex;
    std::condition_variable not_empty;
    std::condition_variable not_full;
    std::deque<T> items;
    std::size_t capacity;
    std::size_t senders = 0;
    bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(const Sender& other) : Sender(other.state_) {}
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            Sender copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { release(); }

    explicit operator bool() const { return state_ != nullptr; }

    // Blocks while the channel is full. False when the receiver is gone
    // (the value is then dropped).
    bool send(T value) const {
        if (!state_) return false;
        std::unique_lock lock(state_->mutex);
        state_->not_full.wait(lock, [&] {
            return !state_->receiver_alive || state_->items.size() < state_->capacity;
        });
        if (!state_->receiver_alive) return false;
        state_->items.push_back(std::move(value));
        state_->not_empty.notify_one();
        return true;
    }

    // Never blocks. `value` is moved from only when the result is Sent.
    TrySend try_send(T& value) const {
        if (!state_) return TrySend::Closed;
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return TrySend::Closed;
        if (state_->items.size() >= state_->capacity) return TrySend::Full;
        state_->items.push_back(std::move(value));
        state_->not_empty.notify_one();
        return TrySend::Sent;
    }
    TrySend try_send(T&& value) const { return try_send(value); }

    // Gives up this sending end; the last one closes the channel.
    void release() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            if (--state_->senders == 0) state_->not_empty.notify_all();
        }
        state_.reset();
    }

private:
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            disconnect();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { disconnect(); }

    // Waits up to `timeout` for a value. Closed only when every sender is
    // gone and nothing is left.
    template <class Rep, class Period>
    RecvStatus recv_timeout(T& out, std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(state_->mutex);
        state_->not_empty.wait_for(lock, timeout, [&] {
            return !state_->items.empty() || state_->senders == 0;
        });
        return take(out);
    }

    // The same, but clearing `running` cuts the wait short (Timeout), so a
    // stop request is seen at once.
    template <class Rep, class Period>
    RecvStatus recv_timeout(T& out, std::chrono::duration<Rep, Period> timeout, const RunningFlag& running) {
        const auto woken = running.on_stop([state = state_] {
            std::lock_guard lock(state->mutex);
            state->not_empty.notify_all();
        });
        std::unique_lock lock(state_->mutex);
        state_->not_empty.wait_for(lock, timeout, [&] {
            return !state_->items.empty() || state_->senders == 0 || !running.is_running();
        });
        return take(out);
    }

    // Waits for a value; nullopt once the channel is closed and empty.
    std::optional<T> recv() {
        std::unique_lock lock(state_->mutex);
        state_->not_empty.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
        if (state_->items.empty()) return std::nullopt;
        std::optional<T> out(std::move(state_->items.front()));
        state_->items.pop_front();
        state_->not_full.notify_one();
        return out;
    }

    RecvStatus try_recv(T& out) {
        std::unique_lock lock(state_->mutex);
        return take(out);
    }

    std::size_t size() const {
        std::lock_guard lock(state_->mutex);
        return state_->items.size();
    }

    bool is_closed() const {
        std::lock_guard lock(state_->mutex);
        return state_->senders == 0;
    }

private:
    // Caller holds the lock.
    RecvStatus take(T& out) {
        if (!state_->items.empty()) {
            out = std::move(state_->items.front());
            state_->items.pop_front();
            state_->not_full.notify_one();
            return RecvStatus::Value;
        }
        if (state_->senders == 0) return RecvStatus::Closed;
        return RecvStatus::Timeout;
    }

    void disconnect() {
        if (!state_) return;
        std::deque<T> dropped;  // destroyed outside the lock
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->items);
            state_->not_full.notify_all();
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
struct Channel {
    Sender<T> sender;
    Receiver<T> receiver;
};

template <class T>
Channel<T> make_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return Channel<T>{Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tw
