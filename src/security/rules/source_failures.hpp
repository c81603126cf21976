// The login failures remembered for one source address, for the
// brute-force, password-spraying and success-after-failures rules.
//
// Failures are kept in arrival order (the oldest leave from the front);
// besides that list, the times and each user's latest time are indexed so
// that "how many failures since t" and "how many different users since t"
// cost a logarithmic number of steps however many failures a flood from
// one address leaves behind. Failures need not arrive in time order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "util/clock.hpp"

namespace tw {

// One remembered login failure.
struct FailureRecord {
    UtcTime ts{};
    std::string user;  // the event's user, or empty; case kept
};

class SourceFailures {
public:
    // Appends a failure at the back.
    void push(FailureRecord record);
    // Removes failures from the front while the front one is earlier than
    // `oldest` (a failure behind a newer one stays until it is in front).
    void trim_front_before(UtcTime oldest);

    bool empty() const { return records_.empty(); }
    std::size_t size() const { return records_.size(); }
    // The time of the failure at the back.
    UtcTime back_ts() const { return records_.back().record.ts; }

    // Failures whose time is at or after `from`.
    std::size_t count_since(UtcTime from) const;
    // Failures whose time is within [from, to].
    std::size_t count_between(UtcTime from, UtcTime to) const;
    // Different user texts (compared exactly) among the failures at or
    // after `from`.
    std::size_t distinct_users_since(UtcTime from) const;
    // Those user texts in ascending byte order, at most `limit` of them.
    std::vector<std::string> users_since(UtcTime from, std::size_t limit) const;

    // Every failure, oldest first.
    template <class F>
    void for_each(F&& f) const {
        for (const Entry& e : records_) f(e.record);
    }

private:
    struct Entry {
        FailureRecord record;
        std::uint64_t seq;
    };
    template <class Key>
    using OrderedSet = __gnu_pbds::tree<Key, __gnu_pbds::null_type, std::less<Key>, __gnu_pbds::rb_tree_tag,
                                        __gnu_pbds::tree_order_statistics_node_update>;
    using Nanoseconds = std::int64_t;

    static Nanoseconds ns(UtcTime t) { return t.time_since_epoch().count(); }
    // Keeps `user_latest_` in step after the user's times changed.
    void update_latest(const std::string& user, std::optional<Nanoseconds> before,
                       std::optional<Nanoseconds> after);

    std::deque<Entry> records_;
    std::uint64_t next_seq_ = 0;
    // Every failure's time (made unique by its sequence number).
    OrderedSet<std::pair<Nanoseconds, std::uint64_t>> times_;
    // Each user's failure times, and each user's latest time.
    std::map<std::string, std::multiset<Nanoseconds>, std::less<>> user_times_;
    OrderedSet<std::pair<Nanoseconds, std::string>> user_latest_;
};

}  // namespace tw
