// Retention pruning: the pipeline thread keeps the audit database bounded
// by removing, about once an hour, the oldest events beyond the retention
// period, the sessions that ended before it and the content blobs nothing
// refers to any more.
//
// Events go only as a prefix of the chain, and only the longest prefix
// whose events are all older than the cutoff: one late event with an old
// time (the start-up snapshot of a long-open login, a back-filled record)
// stops the prefix instead of taking the recent trail with it. The hash of
// the last removed event becomes the chain anchor, from which `verify`
// accepts the remaining chain.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/interval_timer.hpp"
#include "storage/event_store.hpp"

namespace tw {

inline constexpr std::chrono::seconds kRetentionInterval{3600};

// The pipeline's retention timer: the first pass comes in the first loop
// iteration, or an hour after the host started when that is later.
IntervalTimer retention_timer(MonoTime now);

// The stored-time text `age` before `now`, or nothing when that instant
// lies before what the time type represents.
std::optional<std::string> storage_cutoff(UtcTime now, std::chrono::seconds age);

// One pass in a write transaction, on the pipeline's connection. Returns
// the number of events removed, and logs INFO "pruned old events" when
// there were any. A failure rolls the whole pass back, logs WARN
// "retention pruning failed" and gives nothing. A retention period beyond
// the time type's range removes nothing.
std::optional<std::uint64_t> prune_retention(EventStore& store, std::uint32_t retention_days, const Clock& clock);

// The hourly check made after each pipeline iteration's batch work: runs
// the pass when the timer is due.
void prune_retention_if_due(IntervalTimer& timer, EventStore& store, std::uint32_t retention_days,
                            const Clock& clock);

}  // namespace tw
