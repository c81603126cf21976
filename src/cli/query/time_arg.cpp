/*
 * Parses --since and --until values and formats stored times in local time. parse_time_arg first
 * tries an RFC 3339 timestamp. Failing that, it reads leading digits and a unit from kUnits and
 * subtracts that span from now, with overflow checks. The formatters shift the UTC time by the
 * clock's local offset and then print it with the UTC formatters, which is why no zone appears.
 */
#include "cli/query/time_arg.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "storage/agent_state.hpp"
#include "util/duration.hpp"
#include "util/error.hpp"
#include "util/text.hpp"
#include "util/timestamp.hpp"

namespace tw::cli {

namespace {

struct Unit {
    std::string_view name;
    std::int64_t seconds;
};

// The empty name makes bare digits count as seconds. Lookup is exact and case-sensitive, so "H" or
// "hour" is refused.
constexpr std::array<Unit, 16> kUnits = {{
    {"", 1},      {"s", 1},      {"sec", 1},    {"secs", 1},    {"m", 60},      {"min", 60},
    {"mins", 60}, {"h", 3600},   {"hr", 3600},  {"hrs", 3600},  {"d", 86400},   {"day", 86400},
    {"days", 86400}, {"w", 604800}, {"wk", 604800}, {"weeks", 604800},
}};

// The largest span in seconds whose nanoseconds still fit in 64 bits.
constexpr std::int64_t kMaxSpanSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;

[[noreturn]] void invalid(std::string_view text) {
    throw Error(fmt::format("invalid time '{}' (use e.g. 30m, 24h, 7d, or an RFC 3339 timestamp)", text));
}

std::optional<std::int64_t> unit_seconds(std::string_view unit) {
    for (const Unit& u : kUnits)
        if (u.name == unit) return u.seconds;
    return std::nullopt;
}

// The local wall-clock time at `t`, as a UTC time shifted by the local
// offset (saturating at the ends of the time type's range).
UtcTime local_wall_clock(UtcTime t, const Clock& clock) {
    return saturating_add(t, std::chrono::duration_cast<Nanos>(clock.local_offset(t)));
}

}  // namespace

UtcTime parse_time_arg(std::string_view text, UtcTime now) {
    // The timestamp is tried on the text as typed; only the relative form is trimmed of
    // surrounding whitespace.
    if (auto stamp = parse_rfc3339(text)) return *stamp;

    const std::string_view trimmed = trim_unicode_whitespace(text);
    std::size_t digits = 0;
    while (digits < trimmed.size() && trimmed[digits] >= '0' && trimmed[digits] <= '9') ++digits;
    if (digits == 0) invalid(text);

    const auto number =
        parse_unsigned_decimal(trimmed.substr(0, digits), static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    if (!number) invalid(text);

    // Blanks between number and unit are allowed, so "7 d" works; a fraction such as "1.5h" leaves
    // ".5h" as the unit and is refused.
    const auto per_unit = unit_seconds(trim_unicode_whitespace(trimmed.substr(digits)));
    if (!per_unit) invalid(text);

    std::int64_t span = 0;
    // Capping the span at kMaxSpanSeconds keeps span times 10^9 within 64 bits. E.g. "30m" is 1800
    // s, or 1.8e12 taken off now's count. A result below the range of the count throws.
    if (__builtin_mul_overflow(static_cast<std::int64_t>(*number), *per_unit, &span) || span > kMaxSpanSeconds) invalid(text);
    std::int64_t ticks = 0;
    if (__builtin_sub_overflow(now.time_since_epoch().count(), span * 1'000'000'000, &ticks)) invalid(text);
    return UtcTime(std::chrono::nanoseconds(ticks));
}

UtcTime parse_time_arg(std::string_view text, const Clock& clock) { return parse_time_arg(text, clock.now_utc()); }

std::string format_local_time(UtcTime t, const Clock& clock) { return utc_date_time(local_wall_clock(t, clock), ' '); }

std::string format_local_clock_time(UtcTime t, const Clock& clock) {
    return utc_time_of_day(local_wall_clock(t, clock));
}

}  // namespace tw::cli
