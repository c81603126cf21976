/*
 * Implements `SourceFailures` with three indexes kept in step with the arrival-ordered `records_`.
 * `times_` orders every failure by (time, sequence), `user_times_` holds each user's times, and
 * `user_latest_` holds one (latest time, user) pair per user. `push` and `trim_front_before`
 * update all three together. The count queries use `order_of_key` on the order-statistic trees
 * instead of scanning the records.
 */
#include "security/rules/source_failures.hpp"

#include <limits>

namespace tw {
namespace {

template <class Set>
std::optional<std::int64_t> latest(const Set& times) {
    if (times.empty()) return std::nullopt;
    // The multiset is sorted ascending, so its last element is the user's latest time.
    return *times.rbegin();
}

}  // namespace

void SourceFailures::update_latest(const std::string& user, std::optional<Nanoseconds> before,
                                   std::optional<Nanoseconds> after) {
    // An unchanged latest time means `user_latest_` is left alone, as when an older failure
    // arrives after a newer one.
    if (before == after) return;
    if (before) user_latest_.erase({*before, user});
    if (after) user_latest_.insert({*after, user});
}

void SourceFailures::push(FailureRecord record) {
    // The sequence number keeps two failures with the same time distinct in `times_`.
    const std::uint64_t seq = next_seq_++;
    const Nanoseconds t = ns(record.ts);
    times_.insert({t, seq});
    auto& times = user_times_[record.user];
    const auto before = latest(times);
    times.insert(t);
    update_latest(record.user, before, latest(times));
    records_.push_back({std::move(record), seq});
}

void SourceFailures::trim_front_before(UtcTime oldest) {
    while (!records_.empty() && records_.front().record.ts < oldest) {
        const Entry& front = records_.front();
        const Nanoseconds t = ns(front.record.ts);
        times_.erase({t, front.seq});
        auto it = user_times_.find(front.record.user);
        const auto before = latest(it->second);
        // Erasing through `find` removes one occurrence; erasing by value would remove every
        // failure of the user at that same time.
        it->second.erase(it->second.find(t));
        update_latest(front.record.user, before, latest(it->second));
        // An emptied user is removed, which keeps each stored set non-empty; `users_since` relies
        // on this.
        if (it->second.empty()) user_times_.erase(it);
        records_.pop_front();
    }
}

std::size_t SourceFailures::count_since(UtcTime from) const {
    // Sequence numbers start at 0, so (from, 0) sorts before every entry at `from`. Example: times
    // 10, 20, 30 and `from` 20 give 3 - 1 = 2.
    return times_.size() - times_.order_of_key({ns(from), 0});
}

std::size_t SourceFailures::count_between(UtcTime from, UtcTime to) const {
    if (to < from) return 0;
    // The maximum sequence number places the bound after every entry at `to`. Example: times 10,
    // 20, 30 and the range [15, 20] give 2 - 1 = 1.
    const auto upto = times_.order_of_key({ns(to), std::numeric_limits<std::uint64_t>::max()});
    return upto - times_.order_of_key({ns(from), 0});
}

std::size_t SourceFailures::distinct_users_since(UtcTime from) const {
    // The empty string sorts first, so (from, "") precedes every user whose latest time is exactly
    // `from`.
    return user_latest_.size() - user_latest_.order_of_key({ns(from), std::string()});
}

std::vector<std::string> SourceFailures::users_since(UtcTime from, std::size_t limit) const {
    std::vector<std::string> out;
    // `std::map` iterates keys in ascending byte order. The limit is checked before adding, so a
    // limit of 0 yields nothing.
    for (const auto& [user, times] : user_times_) {
        if (out.size() >= limit) break;
        if (*times.rbegin() >= ns(from)) out.push_back(user);
    }
    return out;
}

}  // namespace tw
