/*
 * Turns the host's terminal-session list into the events for sessions open at start-up. First
 * comes one snapshot event listing the "ts:{id}" key of every kept session. Then there is a start
 * event per kept session, dated at its logon, followed by a disconnect event for each disconnected
 * one. Sessions with id 0, an empty user, or a state other than active or disconnected are
 * skipped.
 */
#include "audit/discovery.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace tw {

namespace {

using platform::TerminalSession;
using platform::TerminalSessionState;

// Falls back to `now` for a missing, zero or negative logon time. It does the same for one past
// kMaxSeconds, the largest whole-second count a nanosecond duration holds.
UtcTime logon_time_or(const TerminalSession& s, UtcTime now) {
    using namespace std::chrono;
    // Dates the time type cannot hold count as unknown.
    constexpr std::int64_t kMaxSeconds = duration_cast<seconds>(nanoseconds::max()).count();
    if (!s.logon_time || *s.logon_time <= 0 || *s.logon_time > kMaxSeconds) return now;
    return UtcTime(seconds(*s.logon_time));
}

// A missing or all-zero IPv4 address gives no address; otherwise the four values are joined with
// dots.
std::optional<std::string> client_address(const TerminalSession& s) {
    if (!s.client_ipv4) return std::nullopt;
    const auto& b = *s.client_ipv4;
    if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) return std::nullopt;
    return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
}

}  // namespace

SessionSnapshot build_session_snapshot(const std::optional<std::vector<TerminalSession>>& sessions,
                                       UtcTime now) {
    SessionSnapshot result;
    // An unreadable list yields no events, not even the snapshot, unlike an empty list, which
    // still yields a snapshot with no keys.
    if (!sessions) return result;

    std::vector<Event> found;
    std::vector<std::string> keys;
    for (const TerminalSession& s : *sessions) {
        const bool usable_state =
            s.state == TerminalSessionState::Active || s.state == TerminalSessionState::Disconnected;
        if (s.id == 0 || !usable_state || s.user.empty()) continue;

        const UtcTime logon = logon_time_or(s, now);
        const auto address = client_address(s);
        // RDP when the station name starts with "rdp" in any letter case or a client address is
        // known; anything else is reported as the console.
        const bool rdp = starts_with_ascii_ci(s.station, "rdp") || address.has_value();
        const std::string user = s.domain.empty() ? s.user : fmt::format("{}\\{}", s.domain, s.user);
        // The key ties a session's start, disconnect and snapshot entries together, e.g. session 3
        // gives "ts:3".
        std::string key = fmt::format("ts:{}", s.id);
        keys.push_back(key);

        std::string message =
            rdp ? fmt::format("{} logged in via RDP{} (already logged in when the agent started)", user,
                              address ? fmt::format(" from {}", *address) : std::string())
                : fmt::format("{} logged in on the console (already logged in when the agent started)", user);
        Event start = Event::make(Category::Session, "session.start", std::move(message), logon);
        start.outcome = Outcome::Success;
        start.with_user(user);
        if (address) start.with_src_ip(*address);
        start.session_keys = {key};
        start.set_detail("protocol", rdp ? "rdp" : "console");
        start.set_detail("observed_at_startup", true);
        start.set_detail("ts_session", s.id);
        found.push_back(std::move(start));
        ++result.discovered;

        if (s.state == TerminalSessionState::Disconnected) {
            // Dated one millisecond after the logon, so it follows its start event even when the
            // logon fell back to `now`.
            Event gone = Event::make(Category::Session, "session.disconnect",
                                     fmt::format("{} is disconnected (session kept running)", user),
                                     logon + std::chrono::milliseconds(1));
            gone.session_keys = {key};
            found.push_back(std::move(gone));
        }
    }

    // Dated now and placed before the per-session events, although those carry earlier logon
    // times.
    Event snapshot = Event::make(Category::Session, "session.snapshot", "live session snapshot", now);
    snapshot.set_detail("key_kind", "ts");
    snapshot.set_detail("keys", keys);
    result.events.push_back(std::move(snapshot));
    for (Event& e : found) result.events.push_back(std::move(e));
    return result;
}

}  // namespace tw
