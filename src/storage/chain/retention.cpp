/*
 * Carries out retention pruning as a resumable pass. `begin` turns the retention period and the
 * fixed one-day blob age into stored-time cutoff texts. Each `step` runs the phase held in
 * `phase_` and moves on only once that phase's work is complete. The event phase deletes old chain
 * prefixes and records the anchor. The candidate read fills `candidates_` and notes the largest
 * event id. The reference scan strikes candidates, with `events_scanned_to_` as a cursor that
 * carries across steps. The final phase deletes ended sessions and the unnamed candidates.
 * `prune_retention` runs every step in a row, while `RetentionTimer` runs one step per call.
 */
#include "storage/chain/retention.hpp"

#include "storage/agent_state.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"
#include "util/error.hpp"
#include "util/log.hpp"
#include "util/timestamp.hpp"

namespace tw {

namespace {

using namespace std::chrono;

constexpr seconds kDay{86'400};

// Blobs younger than a day may belong to a file change still on its way
// to the store, whatever the retention period.
constexpr seconds kBlobMinimumAge = kDay;

// Events are examined and removed this many at a time within a step.
constexpr std::int64_t kRowsPerRound = 500;

// Events are read this many at a time for the blobs they name.
constexpr std::int64_t kRowsPerScan = 2'000;

}  // namespace

// Gives nothing for a negative age or one that reaches past the earliest representable second; the
// +1 keeps the result strictly inside the range. For example, with now 1,000 s past that earliest
// second and an age of 2,000 s, 1,000 < 2,000 gives nothing.
std::optional<std::string> storage_cutoff(UtcTime now, seconds age) {
    // Whole seconds throughout: the time type's nanoseconds would overflow.
    constexpr std::int64_t earliest = duration_cast<seconds>(UtcTime::min().time_since_epoch()).count() + 1;
    const std::int64_t now_s = floor<seconds>(now).time_since_epoch().count();
    if (age.count() < 0 || now_s - earliest < age.count()) return std::nullopt;
    return storage_timestamp(now - duration_cast<nanoseconds>(age));
}

RetentionPass::RetentionPass(std::uint32_t retention_days, std::string event_cutoff, std::string blob_cutoff,
                             RetentionStepLimits limits)
    : retention_days_(retention_days),
      event_cutoff_(std::move(event_cutoff)),
      blob_cutoff_(std::move(blob_cutoff)),
      limits_(limits) {}

std::optional<RetentionPass> RetentionPass::begin(std::uint32_t retention_days, const Clock& clock,
                                                  RetentionStepLimits limits) {
    const UtcTime now = clock.now_utc();
    // The period in seconds: 30 days gives 2,592,000 s. A period of 0 puts the event cutoff at
    // now.
    auto event_cutoff = storage_cutoff(now, kDay * static_cast<std::int64_t>(retention_days));
    auto blob_cutoff = storage_cutoff(now, kBlobMinimumAge);
    if (!event_cutoff || !blob_cutoff) return std::nullopt;
    return RetentionPass(retention_days, std::move(*event_cutoff), std::move(*blob_cutoff), limits);
}

bool RetentionPass::remove_events(sql::Db& conn, const Clock& clock) {
    const MonoTime start = clock.monotonic();
    std::int64_t removed = 0;
    std::optional<std::string> anchor;
    bool prefix_ended = false;
    // The time budget is checked only between rounds, so a single round of up to 500 rows may run
    // past it.
    while (!prefix_ended && removed < limits_.events && clock.monotonic() - start < limits_.time) {
        // The first events in chain order, up to the first that is not
        // older than the cutoff: that one ends the prefix. The rowid-order
        // scan reads no further.
        const std::int64_t round = std::min(kRowsPerRound, limits_.events - removed);
        std::optional<std::int64_t> last;
        {
            auto rows = conn.cached("SELECT id, ts, hash FROM events ORDER BY id LIMIT ?");
            rows->bind_all(round);
            std::int64_t seen = 0;
            while (!prefix_ended && rows->step()) {
                ++seen;
                // Times are compared as stored texts, so the first event at or after the cutoff
                // ends the prefix even when later events are older.
                if (rows->text_view(1) >= event_cutoff_) {
                    prefix_ended = true;
                } else {
                    last = rows->int64(0);
                    // Tracks the hash of the last event this round will delete, which becomes the
                    // chain anchor.
                    anchor = rows->text(2);
                }
            }
            // Fewer rows than asked, for example 120 of 500, means the table ran out, so no event
            // is left to end the prefix later.
            if (seen < round) prefix_ended = true;  // no event after these
        }
        // The first row read was already too young, so this round deletes nothing.
        if (!last) break;
        // The scan read in id order, so `id <= last` removes exactly the rows it found old.
        removed += conn.run("DELETE FROM events WHERE id <= ?", *last);
    }
    // Written inside the caller's write transaction, so the anchor commits or rolls back together
    // with the deletes.
    if (anchor) set_state(conn, kStateChainAnchor, *anchor);
    deleted_ += static_cast<std::uint64_t>(removed);
    return prefix_ended;
}

void RetentionPass::read_blob_candidates(sql::Db& conn) {
    // The largest id and the candidates from one snapshot.
    sql::Transaction snapshot(conn, sql::Transaction::Kind::Deferred);
    // An empty table gives 0, so the later scan reads nothing.
    events_seen_up_to_ = conn.query_one<std::int64_t>("SELECT coalesce(max(id), 0) FROM events").value_or(0);
    auto st = conn.cached(
        "SELECT sha256 FROM blobs WHERE created_at < ?"
        " AND sha256 NOT IN (SELECT blob_sha FROM fim_files WHERE blob_sha IS NOT NULL)");
    st->bind_all(blob_cutoff_);
    while (st->step()) candidates_.insert(st->text(0));
    snapshot.commit();
}

bool RetentionPass::strike_named_candidates(sql::Db& conn, const Clock& clock) {
    const MonoTime start = clock.monotonic();
    while (!candidates_.empty()) {
        // Returning false keeps the cursor, and the next step resumes the scan from there.
        if (clock.monotonic() - start >= limits_.time) return false;
        auto rows = conn.cached(
            "SELECT id, before_sha, after_sha FROM events WHERE id > ? AND id <= ? ORDER BY id LIMIT ?");
        // Each batch reads up to 2,000 ids above the cursor, stopping at the largest id seen when
        // the candidates were read.
        rows->bind_all(events_scanned_to_, events_seen_up_to_, kRowsPerScan);
        std::int64_t seen = 0;
        while (rows->step()) {
            ++seen;
            events_scanned_to_ = rows->int64(0);
            for (const int col : {1, 2})
                if (const auto sha = rows->opt_text_view(col)) candidates_.erase(std::string(*sha));
        }
        // A short batch means the scan reached `events_seen_up_to_`.
        if (seen < kRowsPerScan) return true;
    }
    return true;
}

void RetentionPass::remove_sessions_and_blobs(sql::Db& conn) {
    conn.run("DELETE FROM sessions WHERE status = 'ended' AND end_ts < ?", event_cutoff_);
    if (candidates_.empty()) return;
    // The temp table is reused across passes; emptying it first drops any leftovers from an
    // earlier one.
    conn.exec("CREATE TEMP TABLE IF NOT EXISTS retention_blobs(sha256 TEXT PRIMARY KEY); DELETE FROM retention_blobs;");
    for (const std::string& sha : candidates_) conn.run("INSERT INTO retention_blobs(sha256) VALUES (?)", sha);
    // What changed since the candidates were read: the baseline rows, and
    // the events written after it.
    conn.run("DELETE FROM blobs WHERE sha256 IN (SELECT sha256 FROM retention_blobs) AND created_at < ?1"
             " AND sha256 NOT IN (SELECT blob_sha FROM fim_files WHERE blob_sha IS NOT NULL)"
             " AND sha256 NOT IN (SELECT before_sha FROM events WHERE id > ?2 AND before_sha IS NOT NULL)"
             " AND sha256 NOT IN (SELECT after_sha FROM events WHERE id > ?2 AND after_sha IS NOT NULL)",
             blob_cutoff_, events_seen_up_to_);
    conn.exec("DELETE FROM retention_blobs");
}

void RetentionPass::log_removed() const {
    if (deleted_ > 0) log::info("pruned old events", {{"deleted", deleted_}, {"retention_days", retention_days_}});
}

RetentionPass::Progress RetentionPass::step(EventStore& store, const Clock& clock) {
    sql::Db& conn = store.conn;
    // Saved so that a failed step does not count rows its rollback restored.
    const std::uint64_t deleted_before = deleted_;
    try {
        switch (phase_) {
            case Phase::Events: {
                // IMMEDIATE: a transaction that first reads and then writes
                // would fail at once, without the busy timeout, while
                // another connection writes.
                sql::Transaction tx(conn, sql::Transaction::Kind::Immediate);
                const bool prefix_ended = remove_events(conn, clock);
                tx.commit();
                // Returns More even when the prefix ended, so the next phase runs on the next
                // call.
                if (prefix_ended) phase_ = Phase::BlobCandidates;
                return Progress::More;
            }
            case Phase::BlobCandidates:
                read_blob_candidates(conn);
                // When there are no candidates, the reference scan is skipped.
                phase_ = candidates_.empty() ? Phase::Finish : Phase::BlobReferences;
                return Progress::More;
            case Phase::BlobReferences:
                if (strike_named_candidates(conn, clock)) phase_ = Phase::Finish;
                return Progress::More;
            case Phase::Finish: {
                sql::Transaction tx(conn, sql::Transaction::Kind::Immediate);
                remove_sessions_and_blobs(conn);
                tx.commit();
                // Only the final phase falls through to Done.
                break;
            }
        }
    } catch (const std::exception&) {
        deleted_ = deleted_before;  // that step's removals were rolled back
        log::warn("retention pruning failed", {{"error", error_message(std::current_exception())}});
        log_removed();
        return Progress::Failed;
    }
    log_removed();
    return Progress::Done;
}

std::optional<std::uint64_t> prune_retention(EventStore& store, std::uint32_t retention_days, const Clock& clock,
                                             RetentionStepLimits limits) {
    auto pass = RetentionPass::begin(retention_days, clock, limits);
    // A period beyond the time range counts as zero removed, not as a failure.
    if (!pass) return 0;
    for (;;) {
        switch (pass->step(store, clock)) {
            case RetentionPass::Progress::More: continue;
            case RetentionPass::Progress::Done: return pass->deleted();
            case RetentionPass::Progress::Failed: return std::nullopt;
        }
    }
}

void RetentionTimer::run_if_due(EventStore& store, std::uint32_t retention_days, const Clock& clock) {
    // A due timer starts no new pass while one is under way; a pass that starts here takes its
    // first step in the same call.
    if (timer_.fire_if_due(clock.monotonic()) && !pass_) pass_ = RetentionPass::begin(retention_days, clock);
    // The pass is dropped on Done or Failed, and a failed pass starts again only when the timer
    // next fires.
    if (pass_ && pass_->step(store, clock) != RetentionPass::Progress::More) pass_.reset();
}

RetentionTimer retention_timer(MonoTime now) { return RetentionTimer(now); }

void prune_retention_if_due(RetentionTimer& timer, EventStore& store, std::uint32_t retention_days,
                            const Clock& clock) {
    timer.run_if_due(store, retention_days, clock);
}

}  // namespace tw
