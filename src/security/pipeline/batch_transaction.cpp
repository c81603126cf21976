#include "security/pipeline/batch_transaction.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "security/pipeline/event_processing.hpp"
#include "security/pipeline/kept_loss.hpp"
#include "security/sessions/session_store.hpp"
#include "storage/agent_state.hpp"
#include "storage/fim_files.hpp"
#include "storage/store_failure.hpp"
#include "storage/sqlite/file_moved.hpp"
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

// Thrown inside the transaction when the store refuses the batch as a
// whole: it is rolled back and kept for a later attempt.
struct BatchRefused {
    std::exception_ptr cause;
};

// Thrown inside the transaction when one write was refused alone but took
// the whole transaction with it (SQLite rolled it back): what was refused
// is set aside, and the rest is written again at once.
struct WriteAgain {
    std::exception_ptr cause;
};

// What a failed write tells of the store: busy (another connection holds
// it), refusing every write (full, read-only, an I/O error, ...), maybe
// refusing only this write (a constraint or trigger, a damaged page, an
// error of the full-text index: the store is asked), or nothing at all (a
// failure that is no store's, such as one of the event's own processing).
enum class Failure { Busy, Store, Unsure, Own };

Failure classify(const std::exception_ptr& error) {
    const auto sqlite = sql::find_sqlite_error(error);
    if (!sqlite) return Failure::Own;
    if (sqlite->is_busy()) return Failure::Busy;
    switch (sqlite->code()) {
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_NOMEM:
        case SQLITE_CANTOPEN:
        case SQLITE_NOTADB:
        case SQLITE_NOLFS:
        case SQLITE_PROTOCOL:
        case SQLITE_AUTH:
        case SQLITE_INTERRUPT:
            return Failure::Store;
        default:
            return Failure::Unsure;
    }
}

// Whether the store takes an event at all, asked with one that is undone
// at once: inside the open transaction under a savepoint, else in a
// transaction of its own.
bool store_takes_events(sql::Db& conn, const std::string& head, UtcTime now) {
    const bool own = !conn.in_transaction();
    try {
        conn.exec(own ? "BEGIN IMMEDIATE" : "SAVEPOINT write_check");
    } catch (...) {
        return false;
    }
    bool took = false;
    try {
        EventWriter check{head, conn};
        Event e = Event::make(Category::Agent, "agent.write_check", "the store takes events", now);
        insert_event(check, e);
        took = true;
    } catch (...) {
    }
    try {
        if (conn.in_transaction()) conn.exec(own ? "ROLLBACK" : "ROLLBACK TO write_check; RELEASE write_check");
    } catch (...) {
        return false;
    }
    return took && (own || conn.in_transaction());
}

// Whether the failure of a write is the store's as a whole rather than
// that write's own: a write check tells when the failure does not.
bool store_refuses(SecurityPipeline& p, const std::string& head, const std::exception_ptr& error) {
    switch (classify(error)) {
        case Failure::Busy:
        case Failure::Store:
            return true;
        case Failure::Own:
            return !p.store.conn.in_transaction();
        case Failure::Unsure:
            break;
    }
    return !store_takes_events(p.store.conn, head, p.clock->now_utc());
}

void forward_and_notify(SecurityPipeline& p, const std::vector<BatchEvent>& stored) {
    for (const BatchEvent& entry : stored) {
        for (const Event& e : entry.prepared->rows) {
            for (const auto& forwarder : p.forwarders) {
                try {
                    forwarder->forward(e);
                } catch (...) {
                    log::warn("forwarding failed",
                              {{"forwarder", forwarder->name()}, {"error", error_message(std::current_exception())}});
                }
            }
            if (e.category != Category::Alert) continue;
            log::warn(e.message,
                      {{"severity", severity_name(e.severity)}, {"rule", detail_text(e, "rule").value_or("")}});
            if (notify_requested(e) && e.severity >= p.min_alert_severity && p.notifications)
                enqueue_notification(*p.notifications, Notification(security_alert_from(e)));
        }
    }
}

// The events of the batch that wait, processed or not.
std::uint64_t waiting_events(const ProcessedBatch& work) { return work.pending.size() + work.stored.size(); }

// Nothing of the last attempt was committed, or the store refused some of
// its events alone: the lock file tells `doctor` since when, why (the
// failure in words: a store another program holds is not one that refuses
// writes), how many events wait meanwhile (those held, those of `batch`
// still to be put back, those of the unwritten batch) and how many were
// lost.
void note_not_committed(SecurityPipeline& p, const std::string& reason, const std::vector<PipelineMessage>& batch) {
    if (!p.not_committed_since) p.not_committed_since = p.clock->now_utc();
    if (!p.store_lock) return;
    std::uint64_t held = p.held.event_count();
    for (const PipelineMessage& m : batch)
        if (event_of(m)) ++held;
    if (p.unwritten) held += waiting_events(*p.unwritten);
    note_not_committing(*p.store_lock, *p.not_committed_since, reason, held, p.lost.count);
}

// A batch was committed. The note that nothing is recorded goes once the
// store took every event of a batch with more than loss reports in it; a
// batch with events the store refused alone keeps it, or sets it.
void store_accepted(SecurityPipeline& p, const std::string& refused_alone, bool recorded) {
    const bool was_failing = p.health->store_failing();
    p.trouble.reset();
    if (!refused_alone.empty()) {
        note_not_committed(p, refused_alone, {});
    } else if (recorded) {
        p.not_committed_since.reset();
        // The lock file is cleared before anything says the store is
        // writable again, so whoever acts on that finds no stale "not
        // recording" note.
        if (p.store_lock) note_recording(*p.store_lock);
    }
    p.health->set_store_failing(false);
    if (was_failing) log::info("event store writable again; the kept events are stored");
}

// The next attempt comes at the next iteration when the store was busy,
// and after a growing wait when it refused writes.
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

Failure busy_or_store(const std::exception_ptr& error) {
    return classify(error) == Failure::Busy ? Failure::Busy : Failure::Store;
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
        const Failure why = busy_or_store(error);
        if (why == Failure::Busy)
            log::warn("event store busy; batch kept for the next attempt", {{"error", message}, {"messages", messages}});
        store_refused(p, why, message);
        return BatchOutcome{why == Failure::Busy ? BatchStatus::Busy : BatchStatus::Refused, message,
                            store_failure_reason(error)};
    }
}

void sort_by_time(std::vector<BatchEvent>& events) {
    std::stable_sort(events.begin(), events.end(),
                     [](const BatchEvent& a, const BatchEvent& b) { return a.event.ts < b.event.ts; });
}

BatchEvent batch_event(Event event, std::optional<FileRowChange> row, std::size_t arrival) {
    BatchEvent e;
    e.counted.add(event);
    e.reports_loss = event.action == kEventsLostAction;
    e.event = std::move(event);
    e.row = std::move(row);
    e.arrival = arrival;
    return e;
}

ProcessedBatch take_batch(std::vector<PipelineMessage>& batch) {
    ProcessedBatch work;
    std::size_t arrival = 0;
    for (auto& m : batch) {
        if (auto* e = std::get_if<Event>(&m)) {
            work.pending.push_back(batch_event(std::move(*e), std::nullopt, arrival));
        } else if (auto* c = std::get_if<FileChange>(&m)) {
            work.pending.push_back(batch_event(std::move(c->event), std::move(c->row), arrival));
        } else {
            work.states.push_back(std::move(std::get<SetState>(m)));
        }
        ++arrival;
    }
    batch.clear();
    sort_by_time(work.pending);
    return work;
}

// Everything of the work is lost: its events are counted, its rows
// settled as dropped.
void drop(SecurityPipeline& p, ProcessedBatch& work, const std::string& error) {
    LostEvents lost;
    for (auto* list : {&work.stored, &work.pending}) {
        for (BatchEvent& e : *list) {
            lost.merge(e.counted);
            if (e.row) e.row->settlement->dropped();
        }
    }
    lost.error = error;
    p.lost.merge(lost);
    p.lost.merge(work.reports);
}

// One event of the batch is lost for good: it is counted, its row settled
// as dropped, and a loss it was to report is reported later.
void lose(SecurityPipeline& p, ProcessedBatch& work, BatchEvent& e, const std::string& error) {
    LostEvents lost = e.counted;
    lost.error = error;
    p.lost.merge(lost);
    if (e.row) e.row->settlement->dropped();
    if (e.reports_loss) p.lost.merge(std::exchange(work.reports, {}));
}

// The events stored by an attempt that was rolled back wait again, first
// and in chain order, as processed.
void unstore(ProcessedBatch& work) {
    if (work.stored.empty()) return;
    work.pending.insert(work.pending.begin(), std::make_move_iterator(work.stored.begin()),
                        std::make_move_iterator(work.stored.end()));
    work.stored.clear();
}

// Processes the event, unless it was processed before, and inserts its
// rows (after the logins its rules recorded, when it was processed before).
void store_event(SecurityPipeline& p, BatchEvent& e, EventWriter& writer, WorkingView& view) {
    if (!e.prepared) {
        try {
            e.prepared = prepare_event(std::move(e.event), writer, view);
        } catch (...) {
            (void)p.rules.take_known_source_visits();  // undone with the savepoint
            throw;
        }
        e.visits = p.rules.take_known_source_visits();
    } else {
        for (const KnownSourceVisit& v : e.visits) record_known_source(writer.conn, v.user, v.src_ip, v.at);
    }
    store_prepared_event(writer, *e.prepared);
}

// Processes (once) and inserts the pending events in order, each under a
// savepoint, so that whatever a failing event wrote goes with it (a
// refused insert may leave rows of its own, as a trigger's FAIL does). An
// event the store refuses alone (or whose own processing fails) is lost
// and counted, and the batch goes on without it; when the store refuses
// writes as a whole the batch ends there (BatchRefused), and the event
// waits with the others, processed, unless its processing was cut short:
// it changed the pipeline's memory already and cannot be processed again,
// so it is lost.
void store_pending(SecurityPipeline& p, ProcessedBatch& work, EventWriter& writer) {
    WorkingView view{p.sessions,      p.rules,           p.redactor,     p.recent_processes,
                     p.host,          p.ignore_names,    p.sessions_only, p.capture_command_lines};
    sql::Db& conn = writer.conn;
    std::size_t taken = 0;
    struct Forget {
        std::vector<BatchEvent>& pending;
        const std::size_t& taken;
        ~Forget() { pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken)); }
    } forget{work.pending, taken};

    while (taken < work.pending.size()) {
        BatchEvent& next = work.pending[taken];
        const std::string head = writer.head;
        conn.run("SAVEPOINT event");
        try {
            store_event(p, next, writer, view);
            conn.run("RELEASE event");
        } catch (...) {
            const auto failure = std::current_exception();
            try {
                if (conn.in_transaction()) conn.exec("ROLLBACK TO event; RELEASE event");
            } catch (...) {
                throw BatchRefused{std::current_exception()};
            }
            writer.head = head;
            const std::string message = error_message(failure);
            const bool refuses = store_refuses(p, head, failure);
            if (!refuses || !next.prepared) {
                log::warn("failed to process event; it is counted as lost", {{"error", message}});
                lose(p, work, next, message);
                ++taken;
            }
            if (refuses) throw BatchRefused{failure};
            work.refused.reason = store_failure_reason(failure);
            // SQLite rolled the transaction back for it: the rest is
            // written again without it.
            if (!conn.in_transaction()) throw WriteAgain{failure};
            continue;
        }
        work.stored.push_back(std::move(next));
        ++taken;
    }
}

// A write the store refused alone: the error's outermost message, the
// failure in words, and whether SQLite rolled the transaction back for it.
struct RefusedWrite {
    std::exception_ptr failure;
    std::string error;
    std::string reason;
    bool transaction_gone = false;
};

// One statement written after the events (a session row, a state value,
// a file row), refused alone or not at all: when the store refuses writes
// as a whole, throws.
template <class Write>
std::optional<RefusedWrite> write_alone(SecurityPipeline& p, const std::string& head, Write write) {
    try {
        write();
        return std::nullopt;
    } catch (...) {
        const auto error = std::current_exception();
        if (store_refuses(p, head, error)) throw BatchRefused{error};
        return RefusedWrite{error, error_message(error), store_failure_reason(error), !p.store.conn.in_transaction()};
    }
}

// Notes a write refused alone in the work; the rest is written again at
// once when it took the transaction with it.
void note_refused_alone(ProcessedBatch& work, const RefusedWrite& refused) {
    work.refused.reason = refused.reason;
    if (refused.transaction_gone) throw WriteAgain{refused.failure};
}

enum class WriteResult { Committed, Refused, Again };

// One attempt at writing the work in the open transaction. Not committed,
// the work is kept as the pipeline's unwritten batch: to be tried after a
// wait (Refused), or at once without what the store refused alone (Again).
WriteResult write(SecurityPipeline& p, ProcessedBatch work, sql::Transaction& tx, BatchOutcome& outcome) {
    sql::Db& conn = p.store.conn;
    EventWriter writer{p.store.head, conn};
    std::unordered_set<std::string> changed;
    try {
        store_pending(p, work, writer);
        changed = p.sessions.take_changed();
        for (const auto& id : changed) {
            if (work.refused.sessions.contains(id)) continue;
            const LoginSession* s = p.sessions.find(id);
            if (!s) continue;
            if (auto refused = write_alone(p, writer.head, [&] { upsert_session(conn, p.host, *s); })) {
                work.refused.sessions.insert(id);
                log::warn("login session could not be stored; it is written with a later batch",
                          {{"session", id}, {"error", refused->error}});
                note_refused_alone(work, *refused);
            }
        }
        for (std::size_t i = 0; i < work.states.size(); ++i) {
            if (work.refused.states.contains(i)) continue;
            const SetState& s = work.states[i];
            if (auto refused = write_alone(p, writer.head, [&] { set_state(conn, s.key, s.value); })) {
                work.refused.states.insert(i);
                log::warn("state value could not be stored; it is dropped", {{"key", s.key}, {"error", refused->error}});
                note_refused_alone(work, *refused);
            }
        }
        // Two changes of one file are written in the order they were found.
        std::vector<BatchEvent*> with_rows;
        for (BatchEvent& e : work.stored)
            if (e.row && !work.refused.rows.contains(e.arrival)) with_rows.push_back(&e);
        std::stable_sort(with_rows.begin(), with_rows.end(),
                         [](const BatchEvent* a, const BatchEvent* b) { return a->arrival < b->arrival; });
        for (BatchEvent* e : with_rows) {
            const FileRowChange& row = *e->row;
            if (auto refused =
                    write_alone(p, writer.head, [&] { fim_apply_record(conn, row.path, row.record); })) {
                work.refused.rows.insert(e->arrival);
                log::warn("file record could not be stored; the file is checked again",
                          {{"path", row.path}, {"error", refused->error}});
                note_refused_alone(work, *refused);
            }
        }
        // A store file moved away (another file put in its place, or none)
        // would take the commit where no one reads it again.
        if (sql::file_moved(conn))
            throw BatchRefused{std::make_exception_ptr(sql::SqliteError(
                "the store file was moved or removed while the agent wrote it", SQLITE_READONLY_DBMOVED))};
        tx.commit();
    } catch (...) {
        std::exception_ptr cause = std::current_exception();
        bool again = false;
        try {
            throw;
        } catch (const BatchRefused& r) {
            cause = r.cause;
        } catch (const WriteAgain& w) {
            cause = w.cause;
            again = true;
        } catch (...) {
        }
        try {
            tx.rollback();
        } catch (...) {
            // The next BEGIN rolls back what is still open.
        }
        // The sessions stay changed (and ended ones in memory) so that a
        // later batch writes them.
        p.sessions.changed.merge(changed);
        unstore(work);
        p.unwritten = std::move(work);
        const std::string message = error_message(cause);
        outcome = {BatchStatus::Refused, message, store_failure_reason(cause)};
        if (again) return WriteResult::Again;
        store_refused(p, busy_or_store(cause), message);
        return WriteResult::Refused;
    }

    p.store.head = writer.head;
    for (const auto& id : changed) {
        if (work.refused.sessions.contains(id)) {
            p.sessions.changed.insert(id);
            continue;
        }
        auto it = p.sessions.session_map.find(id);
        if (it != p.sessions.session_map.end() && is_ended(it->second)) p.sessions.session_map.erase(it);
    }
    bool recorded = !work.states.empty();
    for (BatchEvent& e : work.stored) {
        if (e.row) {
            if (work.refused.rows.contains(e.arrival))
                e.row->settlement->dropped();
            else
                e.row->settlement->committed();
        }
        if (!e.reports_loss) recorded = true;
    }
    // A loss kept from an earlier run is among what this batch recorded.
    if (!work.reports.empty() && p.kept_loss != KeptLossFile::None) {
        forget_kept_loss(p.kept_loss_file, p.kept_loss);
        p.kept_loss = KeptLossFile::None;
    }
    store_accepted(p, work.refused.reason, recorded);
    forward_and_notify(p, work.stored);
    outcome = {BatchStatus::Committed, {}, {}};
    return WriteResult::Committed;
}

// Writes the unwritten batch, again as long as the store refuses only
// parts of it alone. False when it still waits (the outcome is then
// `result`).
bool write_unwritten(SecurityPipeline& p, BatchOutcome& result) {
    while (p.unwritten) {
        std::optional<sql::Transaction> tx;
        if (auto refused = begin(p, tx, waiting_events(*p.unwritten))) {
            result = *refused;
            return false;
        }
        ProcessedBatch kept = std::move(*p.unwritten);
        p.unwritten.reset();
        switch (write(p, std::move(kept), *tx, result)) {
            case WriteResult::Committed: return true;
            case WriteResult::Refused: return false;
            case WriteResult::Again: break;
        }
    }
    return true;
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
    if (auto refused = begin(p, tx, batch.size())) return *refused;
    ProcessedBatch work = take_batch(batch);
    if (!p.lost.empty()) {
        // The first batch the store takes after a loss records it.
        work.reports = std::exchange(p.lost, {});
        work.pending.push_back(batch_event(events_lost_event(work.reports, p.clock->now_utc()), std::nullopt, 0));
        sort_by_time(work.pending);
    }
    BatchOutcome outcome;
    if (write(p, std::move(work), *tx, outcome) == WriteResult::Again) write_unwritten(p, outcome);
    return outcome;
}

}  // namespace

BatchOutcome process_batch(SecurityPipeline& p, std::vector<PipelineMessage>& batch) {
    BatchOutcome outcome = write_batches(p, batch);
    if (outcome.status != BatchStatus::Committed) note_not_committed(p, outcome.reason, batch);
    return outcome;
}

}  // namespace tw
