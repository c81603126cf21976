/*
 * Shows a second count in its two largest units and drops the rest: 125 gives "2m 5s", 3725 gives
 * "1h 2m".
 */
#include "util/duration_text.hpp"

#include <fmt/format.h>

namespace tw {

std::string format_duration(std::int64_t s) {
    if (s < 60) return fmt::format("{}s", s);
    if (s < 3600) return fmt::format("{}m {}s", s / 60, s % 60);
    return fmt::format("{}h {}m", s / 3600, (s % 3600) / 60);
}

}  // namespace tw
