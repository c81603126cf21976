// Saturating conversions of configured durations: a huge setting never
// overflows, it just means "practically forever".
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>

namespace tw {

using Nanos = std::chrono::nanoseconds;

// Seconds (or milliseconds) from a configuration value, clamped so that the
// result fits in nanoseconds.
Nanos saturating_seconds(std::uint64_t seconds);
Nanos saturating_millis(std::uint64_t millis);
Nanos saturating_seconds_signed(std::int64_t seconds);

// a + b and a * k on nanoseconds, clamped to the representable range.
Nanos saturating_add(Nanos a, Nanos b);
Nanos saturating_mul(Nanos a, std::int64_t k);

// Time point plus a duration without overflow.
template <class Clock, class Dur>
std::chrono::time_point<Clock, Nanos> saturating_add(std::chrono::time_point<Clock, Dur> t, Nanos d) {
    auto base = std::chrono::time_point_cast<Nanos>(t).time_since_epoch();
    return std::chrono::time_point<Clock, Nanos>(saturating_add(base, d));
}

// Whole seconds of a duration, truncated toward zero.
inline std::int64_t whole_seconds(Nanos d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace tw
