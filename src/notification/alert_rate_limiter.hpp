// The hourly alert rate limit of the notification worker.
//
// At most 30 alerts reach the notifiers in any rolling hour on the
// monotonic clock; later ones are dropped and counted, and the next alert
// that passes carries that count in its title. Incidents are never limited.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "notification/security_alert.hpp"
#include "util/clock.hpp"

namespace tw {

class AlertRateLimiter {
public:
    static constexpr std::size_t kMaxPerWindow = 30;
    static constexpr std::chrono::seconds kWindow{3600};

    // Decides for one alert at `now`. False: the alert is suppressed and
    // counted. True: the alert goes out, its title extended by the count of
    // alerts suppressed since the last one that went out, and `now` takes
    // one place of the window.
    bool admit(SecurityAlert& alert, MonoTime now);

    std::uint64_t suppressed() const { return suppressed_; }

private:
    std::vector<MonoTime> sent_;  // never more than kMaxPerWindow entries
    std::uint64_t suppressed_ = 0;
};

}  // namespace tw
