/*
 * Picks the record position each event-log channel subscription starts from. A bookmark stored in
 * agent state under the channel's key wins when it parses; otherwise the position comes from the
 * channel's newest record, moved back by `kBackfillRecords` when backfilling.
 */
#include "audit/eventlog_bookmarks.hpp"

#include <charconv>

#include "audit/eventlog_channels.hpp"
#include "audit/wevtutil.hpp"
#include "storage/agent_state.hpp"

namespace tw {

namespace {

// Any error reading the channel, such as a missing channel or denied access, gives position 0.
std::uint64_t newest_position(const std::string& channel, bool backfill) {
    std::uint64_t newest = 0;
    try {
        newest = newest_record_id(channel);
    } catch (const std::exception&) {
        return 0;
    }
    if (!backfill) return newest;
    // With newest N greater than `kBackfillRecords` the result is N - `kBackfillRecords`; a
    // smaller N gives 0.
    return newest > kBackfillRecords ? newest - kBackfillRecords : 0;
}

}  // namespace

std::optional<std::uint64_t> parse_record_bookmark(std::string_view text) {
    // One leading '+' is allowed, since `from_chars` would reject it: "+42" gives 42, while "",
    // "-1", " 42", "42x" and values past 64 bits give nothing.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::vector<ChannelSubscription> initial_subscriptions(sql::Db& conn, bool include_process_creation,
                                                       bool backfill) {
    std::vector<ChannelSubscription> subscriptions;
    for (ChannelFilter& c : eventlog_channels(include_process_creation)) {
        const std::optional<std::string> stored = get_state(conn, winlog_state_key(c.channel));
        std::optional<std::uint64_t> position = stored ? parse_record_bookmark(*stored) : std::nullopt;
        // A missing or unreadable bookmark falls back to the channel's current newest position.
        if (!position) position = newest_position(c.channel, backfill);
        subscriptions.push_back(ChannelSubscription{std::move(c.filter), std::nullopt, std::move(c.channel),
                                                    *position, false});
    }
    return subscriptions;
}

}  // namespace tw
