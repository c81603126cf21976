#include "storage/retention.hpp"

#include "storage/agent_state.hpp"
#include "storage/sqlite_transaction.hpp"
#include "util/error.hpp"
#include "util/helpers.hpp"
#include "util/log.hpp"

namespace tw {

namespace {

using namespace std::chrono;

constexpr seconds kDay{86'400};

// Blobs younger than a day may belong to a file change still on its way
// to the store, whatever the retention period.
constexpr seconds kBlobMinimumAge = kDay;

}  // namespace

IntervalTimer retention_timer(MonoTime now) { return IntervalTimer(now, kRetentionInterval, kRetentionInterval); }

std::optional<std::string> storage_cutoff(UtcTime now, seconds age) {
    // Whole seconds throughout: the time type's nanoseconds would overflow.
    constexpr std::int64_t earliest = duration_cast<seconds>(UtcTime::min().time_since_epoch()).count() + 1;
    const std::int64_t now_s = floor<seconds>(now).time_since_epoch().count();
    if (age.count() < 0 || now_s - earliest < age.count()) return std::nullopt;
    return storage_timestamp(now - duration_cast<nanoseconds>(age));
}

std::optional<std::uint64_t> prune_retention(EventStore& store, std::uint32_t retention_days, const Clock& clock) {
    const UtcTime now = clock.now_utc();
    const auto event_cutoff = storage_cutoff(now, kDay * static_cast<std::int64_t>(retention_days));
    const auto blob_cutoff = storage_cutoff(now, kBlobMinimumAge);
    if (!event_cutoff || !blob_cutoff) return 0;

    sql::Db& conn = store.conn;
    std::uint64_t deleted = 0;
    try {
        // IMMEDIATE: a transaction that first reads and then writes would
        // fail at once, without the busy timeout, while another connection
        // writes.
        sql::Transaction tx(conn, sql::Transaction::Kind::Immediate);

        // The first event, in chain order, that is not older than the
        // cutoff ends the prefix. The rowid-order scan reads no further.
        const auto first_kept =
            conn.query_one<std::int64_t>("SELECT id FROM events NOT INDEXED WHERE ts >= ? ORDER BY id LIMIT 1",
                                         *event_cutoff);
        auto last_removed = first_kept ? conn.cached("SELECT id, hash FROM events WHERE id < ? ORDER BY id DESC LIMIT 1")
                                       : conn.cached("SELECT id, hash FROM events ORDER BY id DESC LIMIT 1");
        if (first_kept) last_removed->bind_all(*first_kept);
        if (last_removed->step()) {
            const std::int64_t id = last_removed->int64(0);
            const std::string hash = last_removed->text(1);
            last_removed->reset();
            deleted = static_cast<std::uint64_t>(conn.run("DELETE FROM events WHERE id <= ?", id));
            set_state(conn, kStateChainAnchor, hash);
        }
        last_removed->reset();

        conn.run("DELETE FROM sessions WHERE status = 'ended' AND end_ts < ?", *event_cutoff);
        conn.run("DELETE FROM blobs WHERE created_at < ?"
                 " AND sha256 NOT IN (SELECT blob_sha FROM fim_files WHERE blob_sha IS NOT NULL)"
                 " AND sha256 NOT IN (SELECT before_sha FROM events WHERE before_sha IS NOT NULL)"
                 " AND sha256 NOT IN (SELECT after_sha FROM events WHERE after_sha IS NOT NULL)",
                 *blob_cutoff);
        tx.commit();
    } catch (const std::exception&) {
        log::warn("retention pruning failed", {{"error", error_message(std::current_exception())}});
        return std::nullopt;
    }
    if (deleted > 0) log::info("pruned old events", {{"deleted", deleted}, {"retention_days", retention_days}});
    return deleted;
}

void prune_retention_if_due(IntervalTimer& timer, EventStore& store, std::uint32_t retention_days,
                            const Clock& clock) {
    if (timer.fire_if_due(clock.monotonic())) prune_retention(store, retention_days, clock);
}

}  // namespace tw
