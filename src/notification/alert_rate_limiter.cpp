#include "notification/alert_rate_limiter.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tw {

bool AlertRateLimiter::admit(SecurityAlert& alert, MonoTime now) {
    // An instant after `now` (a clock that went back) has age zero and stays.
    std::erase_if(sent_, [&](MonoTime t) { return now - t >= kWindow; });
    if (sent_.size() >= kMaxPerWindow) {
        ++suppressed_;
        return false;
    }
    if (suppressed_ > 0) {
        alert.title = fmt::format(
            "{} (+{} more alerts suppressed by rate limit; see `tarnwick alerts`)", alert.title,
            suppressed_);
        suppressed_ = 0;
    }
    sent_.push_back(now);
    return true;
}

}  // namespace tw
