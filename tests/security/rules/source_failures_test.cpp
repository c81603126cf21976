/*
 * Checks SourceFailures, a record of failed logins with time and user, against a plain reference
 * kept as a deque. Both are fed the same random records, some arriving late, and every query is
 * compared after each trim. A second test shows that trimming only removes records from the front,
 * stopping at the first one that is not older than the cutoff.
 */
#include "security/rules/source_failures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>

namespace tw {
namespace {

using namespace std::chrono_literals;

// The plain reading of each question, over a list kept the same way.
struct PlainFailures {
    // Records are kept in arrival order, not time order, matching what push is given.
    std::deque<FailureRecord> records;

    // Stops at the first record not older than the cutoff, like trim_front_before.
    void trim(UtcTime oldest) {
        while (!records.empty() && records.front().ts < oldest) records.pop_front();
    }
    // Users are made distinct by exact comparison and sorted, so "alice" and "Alice" stay
    // separate.
    std::vector<std::string> users_since(UtcTime from) const {
        std::vector<std::string> users;
        for (const auto& r : records)
            if (r.ts >= from) users.push_back(r.user);
        std::sort(users.begin(), users.end());
        users.erase(std::unique(users.begin(), users.end()), users.end());
        return users;
    }
    std::size_t count_between(UtcTime from, UtcTime to) const {
        return static_cast<std::size_t>(std::count_if(records.begin(), records.end(),
                                                      [&](const auto& r) { return r.ts >= from && r.ts <= to; }));
    }
};

// Failures arriving out of time order, with repeated times and users that
// differ only in case or are empty, checked against the plain reading.
TEST(SourceFailures, AgreesWithThePlainReadingOnShuffledArrivals) {
    const UtcTime t0 = std::chrono::sys_days(std::chrono::year(2024) / 1 / 1);
    const std::string users[] = {"", "alice", "Alice", "bob", "CORP\\bob", "\xc3\xa9ve", "zed"};
    // A fixed seed makes every run see the same sequence.
    std::mt19937 rng(7);
    SourceFailures fast;
    PlainFailures plain;
    UtcTime now = t0;
    for (int i = 0; i < 4000; ++i) {
        now += std::chrono::seconds(rng() % 5);
        // A record may be stamped up to 39 s before now, so times arrive out of order.
        const UtcTime ts = now - std::chrono::seconds(rng() % 40);  // some arrive late
        FailureRecord r{ts, users[rng() % std::size(users)]};
        fast.push(r);
        plain.records.push_back(r);
        const UtcTime oldest = now - 300s;
        fast.trim_front_before(oldest);
        plain.trim(oldest);

        ASSERT_EQ(fast.size(), plain.records.size());
        const UtcTime from = now - std::chrono::seconds(rng() % 90);
        const auto expected_users = plain.users_since(from);
        // count_since matches a range with no upper bound.
        ASSERT_EQ(fast.count_since(from), plain.count_between(from, UtcTime::max()));
        ASSERT_EQ(fast.distinct_users_since(from), expected_users.size());
        // With a limit of 3, users_since returns the first three users of the sorted distinct
        // list.
        ASSERT_EQ(fast.users_since(from, 3),
                  std::vector<std::string>(expected_users.begin(),
                                           expected_users.begin() + std::min<std::ptrdiff_t>(3, expected_users.size())));
        const UtcTime to = now - std::chrono::seconds(rng() % 20);
        ASSERT_EQ(fast.count_between(from - 200s, to), plain.count_between(from - 200s, to));
    }
    // A range whose start is after its end counts nothing.
    EXPECT_EQ(fast.count_between(now, now - 1s), 0u);
}

TEST(SourceFailures, TrimLooksOnlyAtTheFront) {
    const UtcTime t0 = std::chrono::sys_days(std::chrono::year(2024) / 1 / 1);
    SourceFailures f;
    f.push({t0 + 100s, "a"});
    f.push({t0, "b"});  // older, but behind a newer one
    f.trim_front_before(t0 + 50s);
    // The front record, at 100 s, is not older than 50 s, so the older record behind it survives.
    EXPECT_EQ(f.size(), 2u);
    EXPECT_EQ(f.distinct_users_since(t0), 2u);
    f.trim_front_before(t0 + 101s);
    // The cutoff at 101 s removes the front record, and the one behind it goes with it.
    EXPECT_TRUE(f.empty());
    EXPECT_EQ(f.distinct_users_since(t0), 0u);
}

}  // namespace
}  // namespace tw
