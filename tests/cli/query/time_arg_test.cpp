/*
 * parse_time_arg reads either a span back from now (a whole number with an optional unit, where a
 * bare number means seconds) or an RFC 3339 timestamp. The now comes either as a value or from a
 * clock. Any other text throws Error with one fixed message that quotes the text exactly as typed.
 * format_local_time and format_local_clock_time shift an instant by the clock's offset and drop
 * fractions of a second.
 */
#include "cli/query/time_arg.hpp"

#include <gtest/gtest.h>

#include "util/error.hpp"

namespace tw::cli {
namespace {

using namespace std::chrono;

// kNow carries nanoseconds, so each expected span result shows that the subtraction keeps full
// precision.
const UtcTime kNow = sys_days(2026y / 3 / 14) + 9h + 5min + 7s + 123456789ns;

TEST(ParseTimeArg, AcceptedTexts) {
    struct Case {
        std::string text;
        UtcTime expected;
    };
    // Worked cases: "7d" is 604800 s, and "30" alone is 30 s. ASCII, non-breaking and ideographic
    // spaces around a span are trimmed. The offset is subtracted to reach UTC: 03:04:05+02:00
    // gives 01:04:05, and -01:30 gives 04:34:05. A space or lowercase t may separate date and
    // time, and ".5" keeps 500 ms.
    const Case cases[] = {
        {"7d", kNow - seconds(604800)},
        {"2w", kNow - days(14)},
        {"14d", kNow - days(14)},
        {"30", kNow - seconds(30)},
        {"45", kNow - seconds(45)},
        {"30 mins", kNow - minutes(30)},
        {"30 m", kNow - minutes(30)},
        {" 30m\t", kNow - minutes(30)},
        {"\u00a030m\u3000", kNow - minutes(30)},
        {"2hrs", kNow - hours(2)},
        {"1wk", kNow - days(7)},
        {"3weeks", kNow - days(21)},
        {"10secs", kNow - seconds(10)},
        {"0m", kNow},
        {"2026-01-02T03:04:05+02:00", sys_days(2026y / 1 / 2) + 1h + 4min + 5s},
        {"2026-01-02 03:04:05.5Z", sys_days(2026y / 1 / 2) + 3h + 4min + 5s + 500ms},
        {"2026-01-02t03:04:05-01:30", sys_days(2026y / 1 / 2) + 4h + 34min + 5s},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_time_arg(c.text, kNow), c.expected) << c.text;
}

TEST(ParseTimeArg, RejectedTextsAreQuotedAsTyped) {
    // Units are lowercase and take only the listed spellings: "mins" passes but "minutes", "1hour"
    // and "2wks" fail. Signs and fractions are refused, and a timestamp, unlike a span, may not
    // carry surrounding whitespace.
    const std::string rejected[] = {
        "30 minutes", "-5m", "+5m", "", "m", "1.5h", "30mm", "30M", "5D", "1hour", "1week", "2wks",
        "2026-01-02", " 2026-01-02T03:04:05Z", "2026-01-02T03:04:05Z ",
        "9999999999999999999s",  // above the largest signed 64-bit number
        "9223372036854775807w",  // the span overflows
        "9223372036854776s",     // the span in nanoseconds would not fit
        "200000d",               // before the earliest instant the time type holds
    };
    for (const std::string& text : rejected) {
        try {
            parse_time_arg(text, kNow);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "invalid time '" + text + "' (use e.g. 30m, 24h, 7d, or an RFC 3339 timestamp)");
        }
    }
}

TEST(ParseTimeArg, UsesTheClock) {
    FakeClock clock(kNow);
    EXPECT_EQ(parse_time_arg("1h", clock), kNow - hours(1));
}

// At offset -5h, 02:03:04.999 UTC becomes 21:03:04 on the previous day. The 999 ms are dropped,
// not rounded up.
TEST(FormatLocalTime, ShiftsByTheLocalOffsetAtThatInstant) {
    FakeClock clock(kNow, {}, hours(-5));
    const UtcTime t = sys_days(2026y / 1 / 1) + 2h + 3min + 4s + 999ms;
    EXPECT_EQ(format_local_time(t, clock), "2025-12-31 21:03:04");
    EXPECT_EQ(format_local_clock_time(t, clock), "21:03:04");
    clock.set_offset(hours(0));
    EXPECT_EQ(format_local_time(t, clock), "2026-01-01 02:03:04");
}

}  // namespace
}  // namespace tw::cli
