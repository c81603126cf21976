// The event-log source: the per-channel poll state the reader starts with,
// and the start of its thread "audit-eventlog", which polls the channels
// with `wevtutil`, sends their events into the pipeline and, after each
// poll of a channel, the channel's new read position as a state value
// "winlog:{channel}".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/running_flag.hpp"
#include "core/thread.hpp"
#include "security/pipeline_message.hpp"
#include "util/duration.hpp"

namespace tw {

// The poll state of one channel, owned by the reader thread.
struct ChannelSubscription {
    std::string filter;               // XPath condition on the record's System element; may be empty
    std::optional<MonoTime> retry_at; // earliest next attempt after a failure
    std::string channel;
    std::uint64_t last_record_id = 0; // reading continues after this record
    bool unavailable_warned = false;  // the channel's unavailability was reported
};

// Starts the thread "audit-eventlog" over the subscriptions, polling every
// `interval`, until the flag is cleared or the pipeline has gone. The
// agent's own process id is handed to the Security record mapping. Throws
// when the thread cannot be started.
NamedThread spawn_eventlog_poller(EventSender events, std::vector<ChannelSubscription> subscriptions,
                                  Nanos interval, RunningFlag running, std::uint32_t agent_process_id);

}  // namespace tw
