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
//
// A pass goes in steps of bounded time (about 250 ms, at most 5,000
// events removed), one per pipeline iteration: a pass that removes
// millions of events after a long downtime, or looks through millions for
// the blobs they name, never keeps the pipeline's batches or another
// writer (the file-integrity thread) waiting for long. Every step that
// removes events removes a prefix and records its anchor, so the store
// verifies after each one.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/interval_timer.hpp"
#include "storage/event_store.hpp"
#include "util/clock.hpp"

namespace tw {

inline constexpr std::chrono::seconds kRetentionInterval{3600};

// The stored-time text `age` before `now`, or nothing when that instant
// lies before what the time type represents.
std::optional<std::string> storage_cutoff(UtcTime now, std::chrono::seconds age);

// How much one step may do: it ends once it has taken this long (on the
// given clock's monotonic time), or removed this many events.
struct RetentionStepLimits {
    std::chrono::milliseconds time{250};
    std::int64_t events = 5'000;
};

// One pass, taken step by step on the pipeline's connection:
//   1. steps that each remove a part of the old prefix of events, in a
//      write transaction, and record the anchor;
//   2. a read of the blobs that may go: first written before the blob
//      cutoff and named by no baseline row;
//   3. read-only steps through the remaining events, each striking the
//      candidates that a part of them names;
//   4. a write transaction that removes the ended sessions before the
//      cutoff and the candidates still named by nothing: no baseline row
//      and no event written since step 2 (older events are never changed,
//      only removed).
// Only steps 1 and 4 take the write lock, and only step 4 looks at more
// than a bounded part of the store: the baseline rows and the new events.
class RetentionPass {
public:
    enum class Progress {
        More,    // steps remain
        Done,    // logged INFO "pruned old events" when events went
        Failed,  // logged WARN "retention pruning failed"; earlier steps stay
    };

    // A pass with the cutoffs of `clock`'s current time; nothing when the
    // retention period reaches beyond the time type's range (nothing is
    // removed then).
    static std::optional<RetentionPass> begin(std::uint32_t retention_days, const Clock& clock,
                                              RetentionStepLimits limits = {});

    // The next step; its time is measured on `clock`'s monotonic time.
    Progress step(EventStore& store, const Clock& clock);

    std::uint64_t deleted() const { return deleted_; }

private:
    enum class Phase { Events, BlobCandidates, BlobReferences, Finish };

    RetentionPass(std::uint32_t retention_days, std::string event_cutoff, std::string blob_cutoff,
                  RetentionStepLimits limits);
    // Removes a bounded part of the old prefix; true when the prefix ends
    // within it.
    bool remove_events(sql::Db& conn, const Clock& clock);
    void read_blob_candidates(sql::Db& conn);
    // Strikes the candidates that a bounded part of the events names; true
    // when the events read in step 2 are all seen.
    bool strike_named_candidates(sql::Db& conn, const Clock& clock);
    void remove_sessions_and_blobs(sql::Db& conn);
    void log_removed() const;

    std::uint32_t retention_days_;
    std::string event_cutoff_;
    std::string blob_cutoff_;
    RetentionStepLimits limits_;
    Phase phase_ = Phase::Events;
    std::uint64_t deleted_ = 0;
    std::unordered_set<std::string> candidates_;
    std::int64_t events_seen_up_to_ = 0;  // the largest id when step 2 read
    std::int64_t events_scanned_to_ = 0;
};

// A whole pass, its steps one after the other. Returns the number of
// events removed, or nothing when a step failed (what earlier steps removed
// stays removed). A retention period beyond the time type's range removes
// nothing.
std::optional<std::uint64_t> prune_retention(EventStore& store, std::uint32_t retention_days, const Clock& clock,
                                             RetentionStepLimits limits = {});

// The pipeline's retention timer: a pass starts in the first loop
// iteration, or an hour after the host started when that is later, and
// then an hour after the previous one started; a pass under way takes one
// step per iteration.
class RetentionTimer {
public:
    explicit RetentionTimer(MonoTime now) : timer_(now, kRetentionInterval, kRetentionInterval) {}

    // Starts a pass when one is due and none is under way, then takes the
    // next step of the pass under way.
    void run_if_due(EventStore& store, std::uint32_t retention_days, const Clock& clock);
    bool pass_under_way() const { return pass_.has_value(); }
    // When the next pass is due.
    MonoTime next_due() const { return timer_.next_due(); }

private:
    IntervalTimer timer_;
    std::optional<RetentionPass> pass_;
};

RetentionTimer retention_timer(MonoTime now);

// The check made after each pipeline iteration's batch work.
void prune_retention_if_due(RetentionTimer& timer, EventStore& store, std::uint32_t retention_days,
                            const Clock& clock);

}  // namespace tw
