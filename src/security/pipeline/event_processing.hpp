// The per-event step of the security pipeline, run inside the batch's
// transaction: make the event fit for storage (host, redaction, size caps,
// the command-line policy), tie it to its login session, apply the process
// filters, keep the recent-process evidence, attribute unowned changes,
// count it in its session, run the detection rules, and append the event
// and its alerts to the hash chain.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/event.hpp"
#include "security/redactor.hpp"
#include "security/rules/rule_engine.hpp"
#include "security/sessions/recent_process.hpp"
#include "security/sessions/session_table.hpp"
#include "storage/chain/event_writer.hpp"

namespace tw {

// Stored messages and command lines keep at most this many bytes of the
// (redacted) text; a longer one is cut and marked.
inline constexpr std::size_t kStoredTextCap = 8192;

// What the pipeline lends each event's processing.
struct WorkingView {
    SessionTable& sessions;
    RuleEngine& rules;
    const Redactor& redactor;
    RecentProcessBuffer& recent_processes;
    const std::string& host;
    const std::vector<std::string>& ignore_names;
    bool sessions_only = false;
    bool capture_command_lines = true;
};

// An event processed and ready for the chain: the rows it adds, in insert
// order. Processing happens once (it changes the sessions, the rule
// memory and the recent processes); the rows may be inserted again after
// a transaction that held them was rolled back.
struct PreparedEvent {
    // The event and its alerts; nothing for a dropped event; for a session
    // snapshot, the session ends it found.
    std::vector<Event> rows;
    // The rows after the first are its alerts, which name it as their
    // trigger.
    bool alerts_follow = false;
    // How many of the first rows an earlier insert turned into their
    // stored form: they are inserted again as they are.
    std::size_t in_stored_form = 0;
};

// Processes one event up to its rows. The rules may write the store (the
// addresses users log in from); a failure there, or of a store read, is
// thrown after the event has changed the pipeline's memory.
PreparedEvent prepare_event(Event event, EventWriter& writer, WorkingView& view);

// Inserts the rows not inserted yet, chained from the writer's head, each
// alert naming the event's id. Throws the failing insert's error; the rows
// inserted before it stay in the transaction.
void store_prepared_event(EventWriter& writer, PreparedEvent& prepared);

// Both: the stored rows in insert order.
std::vector<Event> process_event(Event event, EventWriter& writer, WorkingView& view);

}  // namespace tw
