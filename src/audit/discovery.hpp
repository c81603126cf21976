// Start-up discovery: the login sessions that were already open when the
// agent started, reported as events so the pipeline opens sessions for
// them and ends stored sessions that are gone.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/event.hpp"
#include "platform/terminal_sessions.hpp"

namespace tw {

struct SessionSnapshot {
    // In sending order: the "session.snapshot" event first, then a
    // "session.start" per kept session, each disconnected one followed by
    // its "session.disconnect". Empty when the session list could not be
    // read.
    std::vector<Event> events;
    // The number of "session.start" events built.
    std::size_t discovered = 0;
};

SessionSnapshot build_session_snapshot(
    const std::optional<std::vector<platform::TerminalSession>>& sessions, UtcTime now);

}  // namespace tw
