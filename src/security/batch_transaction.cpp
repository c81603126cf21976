/*
 * Writes one batch of pipeline messages in a single immediate SQLite transaction. Events are split
 * from state settings and sorted by timestamp. They then run through process_event with a shared
 * EventWriter and WorkingView, and changed sessions and state values are written before COMMIT.
 * The chain head, the removal of ended sessions from memory, forwarding and notification all wait
 * until after the commit. A busy lock at BEGIN returns Busy with the batch untouched; any other
 * failure clears the batch, returns Failed and keeps the changed session ids for a later batch.
 */
#include "security/batch_transaction.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "security/event_processing.hpp"
#include "security/session_store.hpp"
#include "storage/agent_state.hpp"
#include "storage/sqlite_error.hpp"
#include "storage/sqlite_transaction.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace tw {

namespace {

// Notification is skipped only when the "notify" detail is present, boolean and false; a missing,
// non-boolean or true value means notify.
bool notify_requested(const Event& e) {
    const nlohmann::json* notify = detail_value(e, "notify");
    return !(notify != nullptr && notify->is_boolean() && !notify->get<bool>());
}

// Thrown inside the transaction when it can no longer be committed.
struct BatchLost {
    std::exception_ptr cause;
};

// A failing forwarder is logged and skipped so the other forwarders still get the event. Only
// Alert events are logged here. They are enqueued only when notify is requested, the severity is
// at least min_alert_severity and a notification queue exists.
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

}  // namespace

SecurityAlert security_alert_from(const Event& e) {
    SecurityAlert a;
    a.event_id = e.id;
    a.host = e.host;
    // Without a "rule" detail, the event's action stands in as the rule.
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

BatchOutcome process_batch(SecurityPipeline& p, std::vector<PipelineMessage>& batch) {
    sql::Db& conn = p.store.conn;

    // The write lock first: a database kept locked by another connection
    // leaves the batch untouched for a later attempt.
    std::optional<sql::Transaction> tx;
    try {
        tx.emplace(conn, sql::Transaction::Kind::Immediate);
    } catch (...) {
        const auto error = std::current_exception();
        const std::string message = error_message(error);
        // Only a busy error at BEGIN keeps the batch; nothing has been written yet, so a retry
        // sees the same messages.
        if (auto sqlite = sql::find_sqlite_error(error); sqlite && sqlite->is_busy()) {
            log::warn("event store busy; batch kept for the next attempt",
                      {{"error", message}, {"messages", batch.size()}});
            return {BatchStatus::Busy, message};
        }
        log::error("event store write failed; batch dropped", {{"error", message}});
        batch.clear();
        return {BatchStatus::Failed, message};
    }

    std::vector<Event> events;
    std::vector<SetState> states;
    // Each message is an Event or a SetState; anything that is not an Event is taken as a
    // SetState.
    for (auto& m : batch) {
        if (auto* e = std::get_if<Event>(&m))
            events.push_back(std::move(*e));
        else
            states.push_back(std::move(std::get<SetState>(m)));
    }
    batch.clear();
    // The stable sort keeps arrival order among events with equal timestamps.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.ts < b.ts; });

    EventWriter writer{p.store.head, conn};
    WorkingView view{p.sessions,      p.rules,           p.redactor,     p.recent_processes,
                     p.host,          p.ignore_names,    p.sessions_only, p.capture_command_lines};
    std::vector<Event> stored;
    std::unordered_set<std::string> changed;
    try {
        for (auto& event : events) {
            try {
                auto result = process_event(std::move(event), writer, view);
                std::move(result.begin(), result.end(), std::back_inserter(stored));
            } catch (...) {
                // SQLite may have rolled back the whole transaction by
                // itself; going on would commit later rows one by one and
                // fork the chain.
                if (!conn.in_transaction()) throw BatchLost{std::current_exception()};
                // While the transaction is still open, one bad event is logged and skipped, and
                // the rest of the batch goes on.
                log::warn("failed to process event", {{"error", error_message(std::current_exception())}});
            }
        }

        // Only sessions touched by this batch are upserted; an id no longer found in the session
        // map is skipped.
        changed = p.sessions.take_changed();
        for (const auto& id : changed)
            if (const LoginSession* s = p.sessions.find(id)) upsert_session(conn, p.host, *s);
        for (const auto& s : states) set_state(conn, s.key, s.value);
        tx->commit();
    } catch (...) {
        // Unwraps BatchLost, so the logged and returned message is the original processing error
        // rather than the wrapper.
        const std::exception_ptr cause = [] {
            try {
                throw;
            } catch (const BatchLost& lost) {
                return lost.cause;
            } catch (...) {
                return std::current_exception();
            }
        }();
        tx.reset();  // rolls back what is still open
        // The sessions stay changed (and ended ones in memory) so that a
        // later batch writes them.
        p.sessions.changed.merge(changed);
        const std::string message = error_message(cause);
        log::error("event store write failed; batch dropped", {{"error", message}});
        return {BatchStatus::Failed, message};
    }

    // The head advances only after commit, so a failed batch leaves it at the last committed row.
    p.store.head = writer.head;
    // Ended sessions leave memory only once their final state is committed.
    for (const auto& id : changed) {
        auto it = p.sessions.session_map.find(id);
        if (it != p.sessions.session_map.end() && is_ended(it->second)) p.sessions.session_map.erase(it);
    }
    forward_and_notify(p, stored);
    return {BatchStatus::Committed, {}};
}

}  // namespace tw
