// A time-window buffer of samples, oldest first: pushing a sample drops the
// samples older than the window (measured from the new sample) and keeps at
// most `max_len` entries. Samples are expected to arrive in time order.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

#include "util/clock.hpp"

namespace tw {

// `Time` names the sample's UtcTime member (`ts` unless said otherwise).
template <class T, UtcTime T::*Time = &T::ts>
class RingBuffer {
public:
    RingBuffer(std::chrono::nanoseconds window, std::size_t max_len)
        : window_(window), max_len_(max_len == 0 ? 1 : max_len) {}

    void push(T sample) {
        const UtcTime cutoff = sample.*Time - window_;
        while (!items_.empty() && (items_.front().*Time < cutoff || items_.size() >= max_len_))
            items_.pop_front();
        items_.push_back(std::move(sample));
    }

    const std::deque<T>& items() const { return items_; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    std::chrono::nanoseconds window() const { return window_; }

private:
    std::chrono::nanoseconds window_;
    std::size_t max_len_;
    std::deque<T> items_;
};

}  // namespace tw
