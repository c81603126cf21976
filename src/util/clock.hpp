// The injectable clock: UTC "now", the monotonic clock and the host's local
// offset. Production code takes a `std::shared_ptr<const Clock>` (the real
// one is `system_clock()` of core/clock.hpp); tests pass a FakeClock so
// holds, cooldowns, heartbeats and retention run without sleeping.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

namespace tw {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;
using MonoTime = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual UtcTime now_utc() const = 0;
    // Time since the host started (the steady clock's epoch on Linux).
    virtual MonoTime monotonic() const = 0;
    // Local time minus UTC at the given instant.
    virtual std::chrono::seconds local_offset(UtcTime at) const = 0;
};

class FakeClock : public Clock {
public:
    FakeClock(UtcTime utc, MonoTime mono, std::chrono::seconds offset = std::chrono::seconds(0))
        : utc_(utc), mono_(mono), offset_(offset) {}
    explicit FakeClock(UtcTime utc)
        : FakeClock(utc, MonoTime(std::chrono::hours(24))) {}

    UtcTime now_utc() const override {
        std::lock_guard lock(mutex_);
        return utc_;
    }
    MonoTime monotonic() const override {
        std::lock_guard lock(mutex_);
        return mono_;
    }
    std::chrono::seconds local_offset(UtcTime) const override {
        std::lock_guard lock(mutex_);
        return offset_;
    }

    // Moves both clocks forward.
    void advance(std::chrono::nanoseconds d) {
        std::lock_guard lock(mutex_);
        utc_ += d;
        mono_ += std::chrono::duration_cast<MonoTime::duration>(d);
    }
    void set_utc(UtcTime t) {
        std::lock_guard lock(mutex_);
        utc_ = t;
    }
    void set_monotonic(MonoTime t) {
        std::lock_guard lock(mutex_);
        mono_ = t;
    }
    void set_offset(std::chrono::seconds o) {
        std::lock_guard lock(mutex_);
        offset_ = o;
    }

private:
    mutable std::mutex mutex_;
    UtcTime utc_;
    MonoTime mono_;
    std::chrono::seconds offset_;
};

}  // namespace tw
