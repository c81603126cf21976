/*
 * Formats UTC times as text. utc_date_time and utc_time_of_day cut a time to whole seconds, and
 * subsecond_nanos gives the part they drop. The storage and RFC 3339 texts join the two.
 */
#include "util/timestamp.hpp"

#include <fmt/format.h>

namespace tw {

std::string utc_date_time(UtcTime t, char separator) {
    using namespace std::chrono;
    // floor is used instead of a cast, so a time before the epoch still rounds toward the past and
    // secs − day stays within [0, 24 h) for hh_mm_ss.
    auto secs = floor<seconds>(t);
    auto day = floor<days>(secs);
    year_month_day ymd(day);
    hh_mm_ss hms(secs - day);
    return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", int(ymd.year()), unsigned(ymd.month()),
                       unsigned(ymd.day()), separator, hms.hours().count(), hms.minutes().count(),
                       hms.seconds().count());
}

std::string utc_time_of_day(UtcTime t) {
    using namespace std::chrono;
    auto secs = floor<seconds>(t);
    hh_mm_ss hms(secs - floor<days>(secs));
    return fmt::format("{:02}:{:02}:{:02}", hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

std::int64_t subsecond_nanos(UtcTime t) {
    // Counted on the nanoseconds themselves: the whole second below the
    // earliest time, taken as nanoseconds, is out of their range.
    constexpr std::int64_t kPerSecond = 1'000'000'000;
    const std::int64_t rest = t.time_since_epoch().count() % kPerSecond;
    // The C++ remainder takes the sign of the dividend: a count of −1 gives −1, which is lifted to
    // 999,999,999.
    return rest < 0 ? rest + kPerSecond : rest;
}

std::string storage_timestamp(UtcTime t) {
    // Dividing by 1000 truncates to microseconds; for example, 123,456,789 ns is written .123456.
    return fmt::format("{}.{:06}Z", utc_date_time(t), subsecond_nanos(t) / 1000);
}

std::string rfc3339_text(UtcTime t, std::string_view offset) {
    const auto nanos = subsecond_nanos(t);
    std::string out = utc_date_time(t);
    if (nanos == 0) {
    } else if (nanos % 1'000'000 == 0) {
        out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
        out += fmt::format(".{:06}", nanos / 1'000);
    } else {
        out += fmt::format(".{:09}", nanos);
    }
    out += offset;
    return out;
}

std::string state_time_text(UtcTime t) { return rfc3339_text(t, "+00:00"); }

}  // namespace tw
