// The session step of event processing: logons open sessions (or merge
// into a duplicate logon of the same user), disconnects, reconnects and
// logoffs change them, the start-up snapshot ends the sessions that are no
// longer open, and every other event is tied to its session by its keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/event.hpp"
#include "security/sessions/session_table.hpp"
#include "storage/chain/event_writer.hpp"

namespace tw {

// Sets the event's session; fills its user, and its source address, from
// the session when the event has none.
void attach_session(Event& event, const std::string& id, const SessionTable& table);

// Opens a session for a logon event, or merges the event into an open
// session of the same user and protocol that started within 60 seconds
// from a compatible address (the event then becomes "auth.success").
// Sets the event's session either way.
void start_session(Event& event, SessionTable& table, const StoredSessionId& stored);

// Trimmed and ASCII-lower-cased, the form users are compared in.
std::string fold_user(std::string_view user);

// Open sessions whose folded user equals `folded_user`.
std::vector<const LoginSession*> sessions_of_user(const SessionTable& table, std::string_view folded_user);

struct MissingSession {
    std::string id;
    std::string user;
    std::optional<std::string> src_ip;
};

// Open sessions with a base key starting with `prefix` none of whose keys
// is in `keys`.
std::vector<MissingSession> sessions_missing_from_snapshot(const SessionTable& table, std::string_view prefix,
                                                           const std::unordered_set<std::string>& keys);

// Open sessions whose processes have all gone. Logoffs are observed from
// the event log and the start-up snapshot; process evidence never ends a
// session, so this names none.
std::vector<std::string> sessions_with_dead_processes(const SessionTable& table);

// One "session.ended_unobserved" event at `now` per id still in memory.
std::vector<Event> build_unobserved_end_events(const SessionTable& table, const std::vector<std::string>& ids,
                                               UtcTime now);

// Moves the event's link keys to its session (at most 2000 link keys are
// kept per session, the oldest going first).
void register_link_keys(Event& event, SessionTable& table);

// Ends the open sessions of the snapshot's key kind that it does not list
// and returns one "session.ended_unobserved" event for each, to be stored.
std::vector<Event> apply_session_snapshot(const Event& snapshot, SessionTable& table, std::string_view host);

inline constexpr std::size_t kMaxLinkKeys = 2000;

enum class SessionStep {
    Continue,  // go on with the event
    Drop,      // an end or disconnect of no known session: store nothing
    Snapshot,  // a snapshot: the stored events are the result
};

struct SessionStepResult {
    SessionStep step = SessionStep::Continue;
    std::vector<Event> stored;  // for Snapshot: the session ends to store
};

// The session step for one event, by its action.
SessionStepResult track_session(Event& event, SessionTable& table, EventWriter& writer, std::string_view host);

}  // namespace tw
