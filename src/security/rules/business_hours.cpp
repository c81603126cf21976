/*
 * Reads business-hour settings and times of day, and formats times and dates for alert text.
 * `parse_business_hours` splits the setting at its dash and passes each trimmed half to
 * `parse_hh_mm`, which reads hours and minutes with `read_small_number`. `local_time_of_day` turns
 * a UTC instant and an offset into the time since local midnight that `BusinessWindow::contains`
 * tests.
 */
#include "security/rules/business_hours.hpp"

#include <fmt/format.h>

#include "util/duration.hpp"
#include "util/text.hpp"

namespace tw {
namespace {

using namespace std::chrono;

// One or two digits at `pos`, at most `max`; advances `pos`.
std::optional<int> read_small_number(std::string_view s, std::size_t& pos, int max) {
    int value = 0;
    std::size_t digits = 0;
    // At most two digits are read, so "123:00" reads hour 12, stops at '3' and then fails the ':'
    // check.
    while (pos < s.size() && digits < 2 && s[pos] >= '0' && s[pos] <= '9') {
        value = value * 10 + (s[pos] - '0');
        ++pos;
        ++digits;
    }
    // No digits means empty or non-digit text; "24" for an hour fails the maximum.
    if (digits == 0 || value > max) return std::nullopt;
    return value;
}

}  // namespace

std::optional<minutes> parse_hh_mm(std::string_view text) {
    std::size_t pos = 0;
    auto hour = read_small_number(text, pos, 23);
    if (!hour || pos >= text.size() || text[pos] != ':') return std::nullopt;
    ++pos;
    auto minute = read_small_number(text, pos, 59);
    if (!minute || pos != text.size()) return std::nullopt;
    // "9:05" gives 9 h + 5 min = 545 minutes.
    return hours(*hour) + minutes(*minute);
}

bool BusinessWindow::contains(nanoseconds t) const {
    const nanoseconds s = start, e = end;
    if (s <= e) return s <= t && t <= e;
    // The window runs over midnight, as in 22:00-06:00: 23:30 and 05:00 are inside, 12:00 is
    // outside.
    return t >= s || t <= e;
}

std::optional<BusinessWindow> parse_business_hours(std::string_view text) {
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto start = parse_hh_mm(trim_unicode_whitespace(text.substr(0, dash)));
    auto end = parse_hh_mm(trim_unicode_whitespace(text.substr(dash + 1)));
    if (!start || !end) return std::nullopt;
    return BusinessWindow{*start, *end};
}

nanoseconds local_time_of_day(UtcTime at, seconds offset) {
    const UtcTime local = saturating_add(at, duration_cast<nanoseconds>(offset));
    // `floor<days>` rounds toward negative infinity, so the time of day stays non-negative even
    // before the epoch.
    return local - floor<days>(local);
}

std::string format_hh_mm(nanoseconds time_of_day) {
    const auto total = duration_cast<minutes>(time_of_day).count();
    // Seconds are dropped: 9 h 5 min 30 s gives 545 minutes, "09:05".
    return fmt::format("{:02}:{:02}", total / 60, total % 60);
}

std::string utc_date_compact(UtcTime at) {
    const year_month_day ymd{floor<days>(at)};
    return fmt::format("{:04}{:02}{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()));
}

}  // namespace tw
