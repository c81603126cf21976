// Times on the administrator's command line: reading a `--since` or
// `--until` value, and showing stored UTC times in the machine's local time.
//
//     parse_time_arg("30m", now)                  -> now - 1800 s
//     parse_time_arg("2026-01-02T03:04:05+02:00") -> 2026-01-02 01:04:05 UTC
//     format_local_time(t)                        -> "2026-03-14 09:05:07"
#pragma once

#include <string>
#include <string_view>

#include "core/clock.hpp"

namespace tw::cli {

// An RFC 3339 timestamp as typed (date, 'T', 't' or a blank, time with an
// optional fraction, 'Z' or a numeric offset), or a count of units before
// `now`: digits, then optionally blanks and one of s, sec, secs, m, min,
// mins, h, hr, hrs, d, day, days, w, wk, weeks (no unit means seconds).
// Anything else throws tw::Error "invalid time '{}' (use e.g. 30m, 24h, 7d,
// or an RFC 3339 timestamp)" quoting the text as typed; so does an instant
// the time type cannot hold.
UtcTime parse_time_arg(std::string_view text, UtcTime now);
UtcTime parse_time_arg(std::string_view text, const Clock& clock = *system_clock());

// "%Y-%m-%d %H:%M:%S" in the local time in force at `t`, without a zone.
std::string format_local_time(UtcTime t, const Clock& clock = *system_clock());

// "%H:%M:%S" of the same local time.
std::string format_local_clock_time(UtcTime t, const Clock& clock = *system_clock());

}  // namespace tw::cli
