// Durations as people read them in reports, alerts and session lists.
#pragma once

#include <cstdint>
#include <string>

namespace tw {

// "{}s" under a minute, "{}m {}s" under an hour, else "{}h {}m".
std::string format_duration(std::int64_t seconds);

}  // namespace tw
