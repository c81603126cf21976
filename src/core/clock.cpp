#include "core/clock.hpp"

#include <ctime>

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
        std::time_t t = std::chrono::system_clock::to_time_t(
            std::chrono::time_point_cast<std::chrono::system_clock::duration>(at));
        std::tm local{};
        if (localtime_r(&t, &local) == nullptr) return std::chrono::seconds(0);
        return std::chrono::seconds(local.tm_gmtoff);
    }
};

}  // namespace

std::shared_ptr<const Clock> system_clock() {
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

}  // namespace tw
