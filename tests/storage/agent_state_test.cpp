/*
 * Tests the agent's key-value state table and the timestamp text stored in it. set_state replaces
 * the value under a key, get_state reads it back or gives nullopt, and a read-only connection sees
 * the same values. state_time_text writes UTC times with the shortest fraction of milli, micro or
 * nanosecond digits. parse_rfc3339 reads that text back and accepts any offset.
 */
#include "storage/agent_state.hpp"

#include <gtest/gtest.h>

#include "storage/store_fixture.hpp"

namespace tw {
namespace {

using namespace std::chrono;

// Writing the same key twice leaves one row. An empty value is stored as text, not NULL, so it
// reads back as "" instead of nullopt.
TEST_F(StoreTest, StateValuesAreReplacedAndEmptyStaysEmpty) {
    EventStore store = open();
    EXPECT_EQ(get_state(store.conn, kStateLastAlive), std::nullopt);
    set_state(store.conn, kStateChainAnchor, "one");
    set_state(store.conn, kStateChainAnchor, "two");
    EXPECT_EQ(get_state(store.conn, kStateChainAnchor), "two");
    EXPECT_EQ(store.conn.query_one<std::int64_t>("SELECT count(*) FROM state"), 1);

    set_state(store.conn, kStateCleanStop, "");
    EXPECT_EQ(get_state(store.conn, kStateCleanStop), "");
    EXPECT_EQ(store.conn.query_one<std::string>("SELECT typeof(value) FROM state WHERE key = 'agent.clean_stop'"),
              "text");

    // winlog_state_key builds the key from the channel name.
    set_state(store.conn, winlog_state_key("Security"), "1234");
    EXPECT_EQ(get_state(store.conn, "winlog:Security"), "1234");
    EventStore reader = open_read_only();
    EXPECT_EQ(get_state(reader.conn, "winlog:Security"), "1234");
}

// The fraction takes 3, 6 or 9 digits, whichever group fits: 120 ms gives ".120", not ".12". A
// whole second gives no fraction, and each text parses back to the same time.
TEST(StateTime, TextUsesUtcOffsetAndShortestFraction) {
    const UtcTime t = sys_days(2024y / 1 / 2) + 3h + 4min + 5s;
    EXPECT_EQ(state_time_text(t), "2024-01-02T03:04:05+00:00");
    EXPECT_EQ(state_time_text(t + 120ms), "2024-01-02T03:04:05.120+00:00");
    EXPECT_EQ(state_time_text(t + 123456us), "2024-01-02T03:04:05.123456+00:00");
    EXPECT_EQ(state_time_text(t + 123456789ns), "2024-01-02T03:04:05.123456789+00:00");
    for (auto d : {0ns, 120000000ns, 123456789ns}) EXPECT_EQ(parse_rfc3339(state_time_text(t + d)), t + d);
}

// Offsets are applied: 05:04:05+02:00 and 23:34:05-03:30 on the previous day are both 03:04:05
// UTC. Digits past nanoseconds are cut off, so .1234567891 gives 123456789 ns.
TEST(StateTime, ParsesAnyOffsetAndRejectsOtherTexts) {
    const UtcTime t = sys_days(2024y / 1 / 2) + 3h + 4min + 5s;
    struct Case {
        const char* text;
        std::optional<UtcTime> expected;
    };
    // Rejected texts: no offset, an empty fraction, an impossible date, hour 24, an offset without
    // a colon, trailing blanks, year 9999, and words.
    const std::vector<Case> cases = {
        {"2024-01-02T03:04:05Z", t},
        {"2024-01-02t03:04:05z", t},
        {"2024-01-02 03:04:05+00:00", t},
        {"2024-01-02T05:04:05+02:00", t},
        {"2024-01-01T23:34:05-03:30", t},
        {"2024-01-02T03:04:05.5Z", t + 500ms},
        {"2024-01-02T03:04:05.1234567891Z", t + 123456789ns},
        {"", std::nullopt},
        {"2024-01-02T03:04:05", std::nullopt},
        {"2024-01-02T03:04:05.Z", std::nullopt},
        {"2024-02-30T03:04:05Z", std::nullopt},
        {"2024-01-02T24:00:00Z", std::nullopt},
        {"2024-01-02T03:04:05+0200", std::nullopt},
        {"2024-01-02T03:04:05Z ", std::nullopt},
        {"9999-01-02T03:04:05Z", std::nullopt},
        {"yesterday", std::nullopt},
    };
    // The text is streamed with a failure, so the failing case is named.
    for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace tw
