// Where the event-log reader starts in each channel: after the record
// stored under "winlog:{channel}" by an earlier run, else at the channel's
// newest record (with backfill, up to 5000 records earlier), so a first
// start does not replay a channel's whole history. A stored position is
// unsigned decimal with at most one leading "+"; any other text counts as
// no position.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "audit/eventlog/poller.hpp"
#include "storage/sqlite/sqlite_connection.hpp"

namespace tw {

// How far back a first start reads with backfill on.
inline constexpr std::uint64_t kBackfillRecords = 5000;

// The subscriptions of every channel in poll order, each at its start
// position; a channel whose newest record cannot be learned (empty,
// missing, unreadable) starts at 0. Throws when a stored position cannot
// be read.
std::vector<ChannelSubscription> initial_subscriptions(sql::Db& conn, bool include_process_creation,
                                                       bool backfill);

}  // namespace tw
