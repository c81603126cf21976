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

// Processes and stores one event. Returns the stored events in insert
// order: the event and its alerts; nothing for a dropped event; for a
// session snapshot, the session ends it recorded. Throws on a rule or
// insert failure (rows inserted before it stay in the transaction).
std::vector<Event> process_event(Event event, EventWriter& writer, WorkingView& view);

}  // namespace tw
