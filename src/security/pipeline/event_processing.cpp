/*
 * Turns one incoming event into the rows it adds to the store, in two steps that can be run apart.
 * prepare_event makes the event fit for storage, lets session tracking drop it or swap it for a
 * snapshot, applies the process filters, feeds the recent-process buffer, and counts the event in
 * its session and runs the rules, changing the WorkingView's shared state once.
 * store_prepared_event then inserts the rows, and may be called again on the same PreparedEvent
 * after a rollback. process_event runs both steps.
 */
#include "security/pipeline/event_processing.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "security/sessions/attribution.hpp"
#include "security/sessions/session_tracking.hpp"
#include "util/text.hpp"

namespace tw {

namespace {

// Redaction runs on the full text, and only its result is cut to kStoredTextCap bytes with a
// marker.
std::string redact_and_cap(const Redactor& redactor, std::string_view text) {
    return cut_with_marker(redactor.redact(text), kStoredTextCap);
}

// The text values of the details are redacted like the message: a
// producer may put a command there (the program a service runs). A file
// change's diff is left as it is: it is made of stored texts, which were
// redacted whole, and redacting it again line by line could take a diff
// line for a secret's value.
void redact_details(const Redactor& redactor, nlohmann::json& details) {
    // Only an object's own string values are redacted; nested objects and arrays are left as they
    // are.
    if (!details.is_object()) return;
    for (auto& [key, value] : details.items())
        if (value.is_string() && key != "diff") value = redactor.redact(value.get_ref<const std::string&>());
}

// Names compare ASCII case-insensitively, so "Cron" in the list also drops "cron".
bool ignored(const std::vector<std::string>& ignore_names, std::string_view name) {
    return std::any_of(ignore_names.begin(), ignore_names.end(),
                       [&](const std::string& n) { return ascii_iequals(n, name); });
}

// Reads e.process without a check: both callers pass only events that have a process part.
RecentProcess recent_process(const Event& e, std::string name, std::string command_line) {
    return RecentProcess{std::move(name), std::move(command_line), e.session_id, e.user,
                         e.process->cwd,  e.ts,                    e.process->pid};
}

// An event with no session, or whose session is not in the table, is not counted. last_activity
// only moves forward, so an event reported late does not pull it back.
void count_in_session(const Event& e, SessionTable& sessions) {
    if (!e.session_id) return;
    LoginSession* s = sessions.get_mut(*e.session_id);
    if (!s) return;
    s->last_activity = std::max(s->last_activity, e.ts);
    // Only a process start counts as a command, not every process event.
    if (e.category == Category::Process && e.action == "process.start") ++s->commands;
    if (e.category == Category::Privilege) ++s->privileged;
    if (e.category == Category::File) ++s->file_changes;
    s->max_severity = std::max(s->max_severity, e.severity);
}

}  // namespace

PreparedEvent prepare_event(Event event, EventWriter& writer, WorkingView& view) {
    // Fit for storage.
    event.host = view.host;
    if (event.process) {
        auto& command_line = event.process->command_line;
        if (!view.capture_command_lines)
            command_line.reset();
        else if (command_line)
            command_line = redact_and_cap(view.redactor, *command_line);
    }
    event.message = redact_and_cap(view.redactor, event.message);
    redact_details(view.redactor, event.details);
    // With command lines off, a process event's message is rebuilt from the program name alone,
    // e.g. "Executed ls", or "Executed process" when the event has no process part.
    if (!view.capture_command_lines && event.category == Category::Process)
        event.message = fmt::format("Executed {}", event.process ? event.process->name : std::string("process"));

    // Session.
    auto session_step = track_session(event, view.sessions, writer, view.host);
    // A dropped event yields no rows; a snapshot yields the rows track_session stored, with
    // alerts_follow false, so no trigger id is set on them.
    if (session_step.step == SessionStep::Drop) return {};
    if (session_step.step == SessionStep::Snapshot) return {std::move(session_step.stored), false, 0};

    // The user falls back to the account the process ran as only when the event names none.
    if (!event.user && event.process && event.process->run_as) event.user = event.process->run_as;

    // Process filters and evidence.
    if (event.category == Category::Process && event.process) {
        // These filters run after session tracking, so a filtered event has already been through
        // track_session but is not counted or checked by the rules.
        if (ignored(view.ignore_names, event.process->name)) return {};
        if (view.sessions_only && !event.session_id) return {};
        view.recent_processes.push(
            recent_process(event, event.process->name, event.process->command_line.value_or("")));
    }
    // A sudo event with a command line is kept as evidence named "sudo", whatever its category.
    if (event.action == "privilege.sudo" && event.process && event.process->command_line)
        view.recent_processes.push(recent_process(event, "sudo", *event.process->command_line));

    if (needs_attribution(event)) attribute_event(event, view.recent_processes, view.sessions);

    count_in_session(event, view.sessions);

    // Rules; the chain takes the event first and its alerts after it.
    std::vector<Event> alerts = evaluate_rules(view.rules, event, writer);
    PreparedEvent prepared;
    prepared.alerts_follow = true;
    prepared.rows.reserve(1 + alerts.size());
    prepared.rows.push_back(std::move(event));
    // Each alert is stamped with this host and counted in its own session, which may differ from
    // the event's; an alert whose session is not in the table is still stored.
    for (auto& alert : alerts) {
        alert.host = view.host;
        if (alert.session_id) {
            if (LoginSession* s = view.sessions.get_mut(*alert.session_id)) {
                ++s->alerts;
                s->max_severity = std::max(s->max_severity, alert.severity);
            }
        }
        prepared.rows.push_back(std::move(alert));
    }
    return prepared;
}

// The event is inserted first, so rows[0].id is in place when the alerts read it. in_stored_form
// advances only after an insert succeeds. For example, with an event and two alerts where the
// second alert's insert throws, in_stored_form is 2: the next call reinserts the event and the
// first alert as they are and inserts the second alert fresh.
void store_prepared_event(EventWriter& writer, PreparedEvent& prepared) {
    for (std::size_t i = 0; i < prepared.rows.size(); ++i) {
        Event& row = prepared.rows[i];
        if (prepared.alerts_follow && i > 0) row.set_detail("trigger_event_id", *prepared.rows[0].id);
        if (i < prepared.in_stored_form) {
            reinsert_event(writer, row);
        } else {
            insert_event(writer, row);
            prepared.in_stored_form = i + 1;
        }
    }
}

std::vector<Event> process_event(Event event, EventWriter& writer, WorkingView& view) {
    PreparedEvent prepared = prepare_event(std::move(event), writer, view);
    store_prepared_event(writer, prepared);
    return std::move(prepared.rows);
}

}  // namespace tw
