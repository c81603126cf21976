// The host's time zone: how far local time is ahead of UTC at a given
// moment (daylight saving time included), from the system's own settings
// (TZ and the zone database on POSIX, the time-zone settings on Windows).
#pragma once

#include <chrono>
#include <cstdint>

namespace tw::platform {

// Seconds local time is ahead of UTC at `unix_seconds` (negative west of
// Greenwich); 0 when the system cannot tell.
std::chrono::seconds local_utc_offset(std::int64_t unix_seconds);

}  // namespace tw::platform
