/*
 * Implements Clock with the host's clocks: system UTC time in nanoseconds, the steady clock, and
 * the platform's local offset at an instant floored to whole seconds.
 */
#include "core/clock.hpp"

#include "platform/local_time.hpp"

namespace tw {

namespace {

class SystemClock final : public Clock {
public:
    UtcTime now_utc() const override {
        return std::chrono::time_point_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now());
    }
    MonoTime monotonic() const override { return std::chrono::steady_clock::now(); }
    std::chrono::seconds local_offset(UtcTime at) const override {
        return platform::local_utc_offset(
            std::chrono::floor<std::chrono::seconds>(at).time_since_epoch().count());
    }
};

}  // namespace

std::shared_ptr<const Clock> system_clock() {
    // Created once, on first call; every caller shares this one instance.
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

}  // namespace tw
