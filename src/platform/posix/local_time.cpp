/*
 * Gives the local zone's UTC offset at a given Unix time, or zero when the time cannot be
 * converted.
 */
#include "platform/local_time.hpp"

#include <ctime>

namespace tw::platform {

std::chrono::seconds local_utc_offset(std::int64_t unix_seconds) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return std::chrono::seconds(0);
    return std::chrono::seconds(local.tm_gmtoff);
}

}  // namespace tw::platform
