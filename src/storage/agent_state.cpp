/*
 * Builds the key and value texts of the state table, reads and writes its rows with single SQL
 * statements, and parses RFC 3339 times. A not-running value is read back by splitting it at the
 * first colon-blank and keeping it only when the front part is such a time. The parser checks
 * fixed-width fields, an optional fraction and a required offset, then converts to UTC within
 * UtcTime's range.
 */
#include "storage/agent_state.hpp"

#include <cstdint>

#include "core/event.hpp"

namespace tw {

std::string winlog_state_key(std::string_view channel) {
    std::string key = "winlog:";
    key += channel;
    return key;
}

std::string source_not_running_key(std::string_view label) {
    std::string key = "source.";
    key += label;
    key += ".not_running";
    return key;
}

std::string source_not_running_value(UtcTime since, std::string_view reason) {
    std::string value = state_time_text(since);
    value += ": ";
    value += reason;
    return value;
}

std::optional<SourceNotRunning> source_not_running_of(std::string_view value) {
    // The time holds colons, but none followed by a blank.
    const std::size_t colon = value.find(": ");
    // The reason is everything after the two separator characters and may itself hold ": ", since
    // only the first one splits.
    if (colon == std::string_view::npos || !parse_rfc3339(value.substr(0, colon))) return std::nullopt;
    return SourceNotRunning{std::string(value.substr(0, colon)), std::string(value.substr(colon + 2))};
}

std::optional<std::string> get_state(sql::Db& conn, std::string_view key) {
    return conn.query_one<std::string>("SELECT value FROM state WHERE key = ?", key);
}

// A second write to the same key overwrites the value instead of failing on the key's uniqueness.
void set_state(sql::Db& conn, std::string_view key, std::string_view value) {
    conn.run("INSERT INTO state(key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value", key,
             value);
}

namespace {

// Reads exactly `count` decimal digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
    // Too short a text fails here rather than being read past its end.
    if (pos + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool char_at(std::string_view text, std::size_t pos, std::string_view allowed) {
    return pos < text.size() && allowed.find(text[pos]) != std::string_view::npos;
}

// The whole second plus the fraction as a UtcTime, which counts
// nanoseconds in 64 bits (1677-09-21T00:12:43.145224192Z to
// 2262-04-11T23:47:16.854775807Z, both ends included); nothing outside.
// Whole seconds are compared first: the first one, as nanoseconds, is
// itself below the range.
std::optional<UtcTime> utc_time_of(std::chrono::sys_seconds second, std::chrono::nanoseconds fraction) {
    using namespace std::chrono;
    constexpr std::int64_t kPerSecond = 1'000'000'000;
    constexpr std::int64_t kLowest = UtcTime::min().time_since_epoch().count();
    constexpr std::int64_t kHighest = UtcTime::max().time_since_epoch().count();
    // Integer division truncates toward zero, so for the lowest count, -9223372036854775808
    // divided by 10^9 gives -9223372036, and one less, -9223372037, is the floor second.
    constexpr std::int64_t kFirstSecond = kLowest / kPerSecond - 1;  // the remainder is negative
    // The negative remainder -854775808 plus 10^9 gives 145224192, the lowest fraction allowed
    // within that floor second.
    constexpr std::int64_t kFirstFraction = kLowest % kPerSecond + kPerSecond;
    constexpr std::int64_t kLastSecond = kHighest / kPerSecond;
    constexpr std::int64_t kLastFraction = kHighest % kPerSecond;
    const std::int64_t s = second.time_since_epoch().count();
    const std::int64_t f = fraction.count();
    if (s < kFirstSecond || (s == kFirstSecond && f < kFirstFraction)) return std::nullopt;
    if (s > kLastSecond || (s == kLastSecond && f > kLastFraction)) return std::nullopt;
    // The floor second itself lies below the range, so this starts one second later and subtracts
    // the missing nanoseconds, keeping every step in range.
    if (s == kFirstSecond) return UtcTime(second + seconds(1)) - nanoseconds(kPerSecond - f);
    return UtcTime(second) + fraction;
}

}  // namespace

std::optional<UtcTime> parse_rfc3339(std::string_view text) {
    using namespace std::chrono;
    // YYYY-MM-DDTHH:MM:SS
    const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (!char_at(text, 4, "-") || !char_at(text, 7, "-") || !char_at(text, 10, "Tt ") || !char_at(text, 13, ":") ||
        !char_at(text, 16, ":"))
        return std::nullopt;
    // `date.ok()` below rejects days that the month lacks, such as a 30th of February.
    const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                              std::chrono::day(static_cast<unsigned>(*day))};
    // Second 60, a leap second, is rejected.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

    std::size_t pos = 19;
    std::int64_t nanos = 0;
    if (char_at(text, pos, ".")) {
        ++pos;
        // The first fraction digit counts 10^8 ns, so ".5" gives 500000000. After nine digits the
        // scale reaches 0, and any further digits are read but add nothing.
        std::int64_t scale = 100'000'000;
        const std::size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            nanos += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        // A dot with no digits after it is rejected.
        if (pos == start) return std::nullopt;
    }

    seconds offset{0};
    if (char_at(text, pos, "Zz")) {
        ++pos;
    } else if (char_at(text, pos, "+-")) {
        const bool negative = text[pos] == '-';
        const auto oh = digits(text, pos + 1, 2), om = digits(text, pos + 4, 2);
        if (!oh || !om || !char_at(text, pos + 3, ":") || *oh > 23 || *om > 59) return std::nullopt;
        offset = hours(*oh) + minutes(*om);
        if (negative) offset = -offset;
        // Skips the sign, two hour digits, the colon and two minute digits.
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;

    // The offset is subtracted to reach UTC: 10:00 at "+02:00" becomes 08:00.
    const sys_seconds utc = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second) - offset;
    return utc_time_of(utc, nanoseconds(nanos));
}

}  // namespace tw
