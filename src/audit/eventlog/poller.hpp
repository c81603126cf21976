// The event-log source: the per-channel poll state the reader starts with,
// one poll of one channel, and the thread "audit-eventlog", which polls
// the channels with `wevtutil`, sends their events into the pipeline and,
// after each query's events, the channel's new read position as a state
// value "winlog:{channel}" (stored no earlier than those events).
//
// A channel that cannot be read waits before its next attempt (600 s when
// it does not exist, 300 s when access is denied, 60 s otherwise); its
// unavailability is reported once, and its recovery once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/running_flag.hpp"
#include "core/thread.hpp"
#include "security/pipeline/pipeline_message.hpp"
#include "util/clock.hpp"
#include "util/duration.hpp"

namespace tw {

// The poll state of one channel, owned by the reader thread.
struct ChannelSubscription {
    std::string filter;               // XPath condition on the record's System element; may be empty
    std::optional<MonoTime> retry_at; // earliest next attempt after a failure
    std::string channel;
    std::uint64_t last_record_id = 0; // reading continues after this record
    bool unavailable_warned = false;  // the channel's unavailability was reported
    // When the channel last showed that its numbering still reaches the
    // position (new records, or a newest record not below it); absent at
    // start.
    std::optional<MonoTime> numbering_seen_at;
};

// Records asked for per query, and queries per channel and poll: a poll
// reads at most 10,000 records of a channel; a longer backlog waits for
// the next poll.
inline constexpr std::size_t kRecordsPerQuery = 250;
inline constexpr std::size_t kQueriesPerPoll = 40;

// A channel with nothing new is asked for its newest record (to find a
// log cleared or replaced, numbered below the position) at most this often.
inline constexpr std::chrono::seconds kNumberingCheckInterval{60};

// How long an unreadable channel waits, by the reason.
inline constexpr std::chrono::seconds kChannelMissingBackoff{600};
inline constexpr std::chrono::seconds kAccessDeniedBackoff{300};
inline constexpr std::chrono::seconds kOtherFailureBackoff{60};

// The query text of the records after the subscription's position:
// "*[System[{filter} and EventRecordID > {n}]]", or without the filter
// part when the filter is empty.
std::string channel_query(const ChannelSubscription& subscription);

// Reads the channel's new records, page after page, and sends their events
// and then the new position. Updates the subscription in place. False when
// the pipeline has gone (the reader must end), true otherwise.
bool poll_channel(ChannelSubscription& subscription, std::uint32_t agent_process_id, const EventSender& events,
                  const Clock& clock);

// The reader thread's body: a pass over the due channels, then a wait of
// `interval` that a stop request cuts short, until the flag is cleared or
// the pipeline has gone.
void run_eventlog_poller(std::vector<ChannelSubscription> subscriptions, Nanos interval, const RunningFlag& running,
                         std::uint32_t agent_process_id, const EventSender& events, const Clock& clock);

// Starts the thread "audit-eventlog" running `run_eventlog_poller` on the
// real clock. Throws when the thread cannot be started.
NamedThread spawn_eventlog_poller(EventSender events, std::vector<ChannelSubscription> subscriptions,
                                  Nanos interval, RunningFlag running, std::uint32_t agent_process_id);

}  // namespace tw
