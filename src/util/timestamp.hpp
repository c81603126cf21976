// The time texts stored formats depend on: the stored timestamp (six
// fraction digits, so text order is time order) and the UTC date and time
// shown to people.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/clock.hpp"

namespace tw {

// "%Y-%m-%dT%H:%M:%S" in UTC (whole seconds, rounded toward the past);
// "%Y-%m-%d %H:%M:%S" for people with the separator ' '.
std::string utc_date_time(UtcTime t, char separator = 'T');
// "%H:%M:%S" in UTC, whole seconds.
std::string utc_time_of_day(UtcTime t);
// The nanoseconds past the whole second (0 to 999,999,999).
std::int64_t subsecond_nanos(UtcTime t);

// "%Y-%m-%dT%H:%M:%S.ffffffZ" in UTC, the fraction truncated to
// microseconds, so that text order is time order.
std::string storage_timestamp(UtcTime t);

// RFC 3339 in UTC: no fraction on a whole second, else 3, 6 or 9 digits,
// then `offset` ("Z" or "+00:00").
std::string rfc3339_text(UtcTime t, std::string_view offset);

// The time text of the agent's marks and notes (the values of the store's
// state table, the notes `doctor` reads in the agent's lock files): RFC
// 3339 in UTC with the offset written "+00:00".
std::string state_time_text(UtcTime t);

}  // namespace tw
