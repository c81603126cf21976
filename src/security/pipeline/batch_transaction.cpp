#include "security/pipeline/batch_transaction.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "security/pipeline/event_processing.hpp"
#include "security/pipeline/kept_loss.hpp"
#include "security/sessions/session_store.hpp"
#include "storage/agent_state.hpp"
#include "storage/fim_files.hpp"
#include "storage/store_failure.hpp"
#include "storage/sqlite/sqlite_error.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace tw {

namespace {

bool notify_requested(const Event& e) {
    const nlohmann::json* notify = detail_value(e, "notify");
    return !(notify != nullptr && notify->is_boolean() && !notify->get<bool>());
}

// Thrown inside the transaction when the batch cannot go on.
struct BatchLost {
    std::exception_ptr cause;
};

// Why a write failed: the store busy (locked by another connection), the
// store refusing writes (full, or an I/O error), or anything else.
enum class Failure { Busy, Refused, Other };

Failure classify(const std::exception_ptr& error) {
    const auto sqlite = sql::find_sqlite_error(error);
    if (!sqlite) return Failure::Other;
    if (sqlite->is_busy()) return Failure::Busy;
    if (sqlite->code() == SQLITE_FULL || sqlite->code() == SQLITE_IOERR) return Failure::Refused;
    return Failure::Other;
}

void forward_and_notify(SecurityPipeline& p, const std::vector<Event>& stored) {
    for (const Event& e : stored) {
        for (const auto& forwarder : p.forwarders) {
            try {
                forwarder->forward(e);
            } catch (...) {
                log::warn("forwarding failed",
                          {{"forwarder", forwarder->name()}, {"error", error_message(std::current_exception())}});
            }
        }
        if (e.category != Category::Alert) continue;
        log::warn(e.message, {{"severity", severity_name(e.severity)}, {"rule", detail_text(e, "rule").value_or("")}});
        if (notify_requested(e) && e.severity >= p.min_alert_severity && p.notifications)
            enqueue_notification(*p.notifications, Notification(security_alert_from(e)));
    }
}

void store_accepted(SecurityPipeline& p) {
    const bool was_failing = p.health->store_failing();
    p.trouble.reset();
    p.not_committed_since.reset();
    // The lock file is cleared before anything says the store is writable
    // again, so whoever acts on that finds no stale "not recording" note.
    if (p.store_lock) note_recording(*p.store_lock);
    p.health->set_store_failing(false);
    if (was_failing) log::info("event store writable again; the kept events are stored");
}

// A batch that was not committed: the lock file tells `doctor` since when
// nothing is recorded, why (the failure in words: a store another program
// holds is not one that refuses writes), and how many events wait
// meanwhile (those held, those of `batch` still to be put back, those of
// the unwritten batch) or were lost.
void note_not_committed(SecurityPipeline& p, const std::string& reason, const std::vector<PipelineMessage>& batch) {
    if (!p.not_committed_since) p.not_committed_since = p.clock->now_utc();
    if (!p.store_lock) return;
    std::uint64_t held = p.held.event_count();
    for (const PipelineMessage& m : batch)
        if (event_of(m)) ++held;
    if (p.unwritten) held += p.unwritten->pending.size() + p.unwritten->processed.count;
    note_not_committing(*p.store_lock, *p.not_committed_since, reason, held, p.lost.count);
}

// The next attempt comes at the next iteration when the store was busy,
// and after a growing wait when it was full or failing.
void store_refused(SecurityPipeline& p, Failure why, const std::string& error) {
    const MonoTime now = p.clock->monotonic();
    if (why == Failure::Busy) {
        const Nanos delay = p.trouble ? p.trouble->next_delay : Nanos(kFirstRefusedRetry);
        p.trouble = StoreTrouble{now, delay, error};
        return;
    }
    const bool first = !p.health->store_failing();
    const Nanos delay = first || !p.trouble ? Nanos(kFirstRefusedRetry) : p.trouble->next_delay;
    p.trouble = StoreTrouble{now + delay, std::min<Nanos>(2 * delay, kLongestRefusedRetry), error};
    p.health->set_store_failing(true);
    if (first)
        log::warn("event store cannot be written; events are kept and written when it can", {{"error", error}});
}

// BEGIN IMMEDIATE; when it fails, the outcome (nothing was touched).
std::optional<BatchOutcome> begin(SecurityPipeline& p, std::optional<sql::Transaction>& tx, std::size_t messages) {
    try {
        // A rollback that failed after an earlier failure left its
        // transaction open.
        if (p.store.conn.in_transaction()) p.store.conn.exec("ROLLBACK");
        tx.emplace(p.store.conn, sql::Transaction::Kind::Immediate);
        return std::nullopt;
    } catch (...) {
        const auto error = std::current_exception();
        const std::string message = error_message(error);
        const std::string reason = store_failure_reason(error);
        switch (classify(error)) {
            case Failure::Busy:
                log::warn("event store busy; batch kept for the next attempt",
                          {{"error", message}, {"messages", messages}});
                store_refused(p, Failure::Busy, message);
                return BatchOutcome{BatchStatus::Busy, message, reason};
            case Failure::Refused:
                store_refused(p, Failure::Refused, message);
                return BatchOutcome{BatchStatus::Refused, message, reason};
            case Failure::Other:
                break;
        }
        log::error("event store write failed; batch dropped", {{"error", message}});
        return BatchOutcome{BatchStatus::Failed, message, reason};
    }
}

void sort_by_time(std::vector<BatchEvent>& events) {
    std::stable_sort(events.begin(), events.end(),
                     [](const BatchEvent& a, const BatchEvent& b) { return a.event.ts < b.event.ts; });
}

ProcessedBatch take_batch(std::vector<PipelineMessage>& batch) {
    ProcessedBatch work;
    std::size_t arrival = 0;
    for (auto& m : batch) {
        if (auto* e = std::get_if<Event>(&m))
            work.pending.push_back({std::move(*e), std::nullopt, arrival});
        else if (auto* c = std::get_if<FileChange>(&m))
            work.pending.push_back({std::move(c->event), std::move(c->row), arrival});
        else
            work.states.push_back(std::move(std::get<SetState>(m)));
        ++arrival;
    }
    batch.clear();
    sort_by_time(work.pending);
    return work;
}

// Everything of the work is lost: its events are counted, its rows
// settled as dropped.
void drop(SecurityPipeline& p, ProcessedBatch& work, const std::string& error) {
    LostEvents lost = work.processed;
    for (BatchEvent& e : work.pending) {
        lost.add(e.event);
        if (e.row) e.row->settlement->dropped();
    }
    for (auto& [arrival, row] : work.rows) row.settlement->dropped();
    lost.error = error;
    p.lost.merge(lost);
    p.lost.merge(work.reports);
}

// The rows an earlier attempt inserted, inserted again from the same
// chain head (their texts are in stored form already), and the logins it
// recorded. An alert names its trigger by id; should the trigger get
// another id this time, the alert follows it.
void insert_again(ProcessedBatch& work, EventWriter& writer) {
    std::unordered_map<std::int64_t, std::int64_t> new_ids;
    for (Event& e : work.stored) {
        const std::optional<std::int64_t> old_id = e.id;
        if (const nlohmann::json* trigger = detail_value(e, "trigger_event_id");
            trigger != nullptr && trigger->is_number_integer()) {
            const auto it = new_ids.find(trigger->get<std::int64_t>());
            if (it != new_ids.end() && it->second != it->first) e.set_detail("trigger_event_id", it->second);
        }
        reinsert_event(writer, e);
        if (old_id) new_ids[*old_id] = *e.id;
    }
    for (const KnownSourceVisit& v : work.known_sources) record_known_source(writer.conn, v.user, v.src_ip, v.at);
}

// Processes the pending events in order. An event whose processing fails
// is logged and left out, unless the store refused it or rolled the whole
// transaction back: the batch then ends there (BatchLost), that event is
// lost, and the events after it stay pending.
void process_pending(SecurityPipeline& p, ProcessedBatch& work, EventWriter& writer) {
    WorkingView view{p.sessions,      p.rules,           p.redactor,     p.recent_processes,
                     p.host,          p.ignore_names,    p.sessions_only, p.capture_command_lines};
    std::size_t taken = 0;
    struct Forget {
        std::vector<BatchEvent>& pending;
        const std::size_t& taken;
        ~Forget() { pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken)); }
    } forget{work.pending, taken};

    while (taken < work.pending.size()) {
        BatchEvent& next = work.pending[taken++];
        const bool is_report = next.event.action == kEventsLostAction;
        LostEvents self;
        self.add(next.event);
        try {
            auto result = process_event(std::move(next.event), writer, view);
            std::move(result.begin(), result.end(), std::back_inserter(work.stored));
        } catch (...) {
            const auto error = std::current_exception();
            const auto visits = p.rules.take_known_source_visits();
            if (next.row) next.row->settlement->dropped();
            if (is_report) p.lost.merge(std::exchange(work.reports, {}));
            if (!writer.conn.in_transaction() || classify(error) != Failure::Other) {
                self.error = error_message(error);
                p.lost.merge(self);
                throw BatchLost{error};
            }
            // Rows it inserted before failing stay in the transaction.
            work.known_sources.insert(work.known_sources.end(), visits.begin(), visits.end());
            log::warn("failed to process event", {{"error", error_message(error)}});
            continue;
        }
        const auto visits = p.rules.take_known_source_visits();
        work.known_sources.insert(work.known_sources.end(), visits.begin(), visits.end());
        work.processed.merge(self);
        if (next.row) work.rows.emplace_back(next.arrival, std::move(*next.row));
    }
}

// One attempt at writing the work in the open transaction.
BatchOutcome write(SecurityPipeline& p, ProcessedBatch work, sql::Transaction& tx) {
    sql::Db& conn = p.store.conn;
    EventWriter writer{p.store.head, conn};
    std::unordered_set<std::string> changed;
    try {
        insert_again(work, writer);
        process_pending(p, work, writer);
        changed = p.sessions.take_changed();
        for (const auto& id : changed)
            if (const LoginSession* s = p.sessions.find(id)) upsert_session(conn, p.host, *s);
        for (const auto& s : work.states) set_state(conn, s.key, s.value);
        // Two changes of one file are written in the order they were found.
        std::stable_sort(work.rows.begin(), work.rows.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [arrival, row] : work.rows) fim_apply_record(conn, row.path, row.record);
        tx.commit();
    } catch (...) {
        const std::exception_ptr cause = [] {
            try {
                throw;
            } catch (const BatchLost& lost) {
                return lost.cause;
            } catch (...) {
                return std::current_exception();
            }
        }();
        try {
            tx.rollback();
        } catch (...) {
            // The next BEGIN rolls back what is still open.
        }
        // The sessions stay changed (and ended ones in memory) so that a
        // later batch writes them.
        p.sessions.changed.merge(changed);
        const std::string message = error_message(cause);
        const std::string reason = store_failure_reason(cause);
        if (const Failure why = classify(cause); why != Failure::Other) {
            store_refused(p, why, message);
            p.unwritten = std::move(work);
            return {BatchStatus::Refused, message, reason};
        }
        log::error("event store write failed; batch dropped", {{"error", message}});
        drop(p, work, message);
        return {BatchStatus::Failed, message, reason};
    }

    p.store.head = writer.head;
    for (const auto& id : changed) {
        auto it = p.sessions.session_map.find(id);
        if (it != p.sessions.session_map.end() && is_ended(it->second)) p.sessions.session_map.erase(it);
    }
    for (auto& [arrival, row] : work.rows) row.settlement->committed();
    // A loss kept from an earlier run is among what this batch recorded.
    if (!work.reports.empty() && p.kept_loss != KeptLossFile::None) {
        forget_kept_loss(p.kept_loss_file, p.kept_loss);
        p.kept_loss = KeptLossFile::None;
    }
    store_accepted(p);
    forward_and_notify(p, work.stored);
    return {BatchStatus::Committed, {}};
}

// The unwritten batch goes first. False when the new batch has to wait
// (the outcome is then `result`).
bool write_unwritten(SecurityPipeline& p, BatchOutcome& result) {
    if (!p.unwritten) return true;
    std::optional<sql::Transaction> tx;
    if (auto refused = begin(p, tx, p.unwritten->pending.size() + p.unwritten->stored.size())) {
        if (refused->status != BatchStatus::Failed) {
            result = *refused;
            return false;
        }
        drop(p, *p.unwritten, refused->error);
        p.unwritten.reset();
        return true;
    }
    ProcessedBatch kept = std::move(*p.unwritten);
    p.unwritten.reset();
    result = write(p, std::move(kept), *tx);
    return result.status != BatchStatus::Refused;
}

}  // namespace

SecurityAlert security_alert_from(const Event& e) {
    SecurityAlert a;
    a.event_id = e.id;
    a.host = e.host;
    a.rule = std::string(detail_text(e, "rule").value_or(e.action));
    a.title = e.message;
    a.user = e.user;
    a.src_ip = e.src_ip;
    a.session_id = e.session_id;
    a.target = e.target;
    if (e.process) a.command_line = e.process->command_line;
    a.ts = e.ts;
    a.severity = e.severity;
    return a;
}

void drop_messages(SecurityPipeline& p, std::vector<PipelineMessage>& messages, std::string_view error) {
    LostEvents lost;
    for (PipelineMessage& m : messages) lost.add_dropped(m);
    lost.error = error;
    p.lost.merge(lost);
    messages.clear();
}

void drop_unwritten(SecurityPipeline& p, const std::string& error) {
    if (!p.unwritten) return;
    drop(p, *p.unwritten, error);
    p.unwritten.reset();
}

namespace {

// The unwritten batch, then this one (see process_batch).
BatchOutcome write_batches(SecurityPipeline& p, std::vector<PipelineMessage>& batch) {
    BatchOutcome unwritten;
    if (!write_unwritten(p, unwritten)) return unwritten;
    if (batch.empty() && p.lost.empty()) return unwritten;

    std::optional<sql::Transaction> tx;
    if (auto refused = begin(p, tx, batch.size())) {
        if (refused->status == BatchStatus::Failed) drop_messages(p, batch, refused->error);
        return *refused;
    }
    ProcessedBatch work = take_batch(batch);
    if (!p.lost.empty()) {
        // The first batch the store takes after a loss records it.
        work.reports = std::exchange(p.lost, {});
        work.pending.push_back({events_lost_event(work.reports, p.clock->now_utc()), std::nullopt, 0});
        sort_by_time(work.pending);
    }
    return write(p, std::move(work), *tx);
}

}  // namespace

BatchOutcome process_batch(SecurityPipeline& p, std::vector<PipelineMessage>& batch) {
    BatchOutcome outcome = write_batches(p, batch);
    if (outcome.status != BatchStatus::Committed) note_not_committed(p, outcome.reason, batch);
    return outcome;
}

}  // namespace tw
