/*
 * Builds the event-log subscriptions at start-up, each beginning at the position stored for its
 * channel, or else at one derived from the channel's newest record.
 */
#include "audit/eventlog/bookmarks.hpp"

#include "audit/eventlog/channels.hpp"
#include "audit/eventlog/wevtutil.hpp"
#include "storage/agent_state.hpp"
#include "util/text.hpp"

namespace tw {

namespace {

// Any failure to learn the newest record starts the channel at 0. With backfill, newest 12000
// gives 7000, and newest 3000 gives 0 instead of wrapping below zero.
std::uint64_t newest_position(const std::string& channel, bool backfill) {
    std::uint64_t newest = 0;
    try {
        newest = newest_record_id(channel);
    } catch (const std::exception&) {
        return 0;
    }
    if (!backfill) return newest;
    return newest > kBackfillRecords ? newest - kBackfillRecords : 0;
}

}  // namespace

std::vector<ChannelSubscription> initial_subscriptions(sql::Db& conn, bool include_process_creation,
                                                       bool backfill) {
    std::vector<ChannelSubscription> subscriptions;
    for (ChannelFilter& c : eventlog_channels(include_process_creation)) {
        const std::optional<std::string> stored = get_state(conn, winlog_state_key(c.channel));
        // Stored text that does not parse counts as no position, so the channel falls back to its
        // newest record.
        std::optional<std::uint64_t> position = stored ? parse_unsigned_decimal(*stored) : std::nullopt;
        if (!position) position = newest_position(c.channel, backfill);
        subscriptions.push_back(ChannelSubscription{std::move(c.filter), std::nullopt, std::move(c.channel),
                                                    *position, false});
    }
    return subscriptions;
}

}  // namespace tw
