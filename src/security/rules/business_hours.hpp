// Business hours for the off-hours login rule: a window of local times of
// day read from a setting such as "08:00-18:00" (a window may run over
// midnight, "22:00-06:00"), and the local time of day of an event.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "util/clock.hpp"

namespace tw {

// "H:MM" or "HH:MM": hour 0-23 and minute 0-59 of one or two digits each,
// nothing before or after. Absent when the text does not read so.
std::optional<std::chrono::minutes> parse_hh_mm(std::string_view text);

struct BusinessWindow {
    std::chrono::minutes start{0};
    std::chrono::minutes end{0};

    // Both bounds inclusive; a time with seconds after the end minute is
    // outside (17:00:30 is outside a window ending at 17:00).
    bool contains(std::chrono::nanoseconds time_of_day) const;
};

// Split at the first '-', each half trimmed of white space and read with
// `parse_hh_mm`. Absent when there is no '-' or either half does not read.
std::optional<BusinessWindow> parse_business_hours(std::string_view text);

// Time since local midnight at `at`, the host's offset valid at that
// instant applied, fraction of a second kept.
std::chrono::nanoseconds local_time_of_day(UtcTime at, std::chrono::seconds offset);

// "%H:%M" of a time of day.
std::string format_hh_mm(std::chrono::nanoseconds time_of_day);

// "%Y%m%d" of the UTC calendar date.
std::string utc_date_compact(UtcTime at);

}  // namespace tw
