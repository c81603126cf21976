/*
 * Builds the "agent.started" event from the stored last-alive and clean-stop texts and the current
 * time, adding the offline details only when the last-alive time parses. It raises the event to
 * Medium with an offline notice only when there was no clean stop and the gap exceeds
 * kOfflineNoticeSeconds.
 */
#include "security/pipeline/agent_started_event.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/version.hpp"
#include "storage/agent_state.hpp"
#include "util/duration.hpp"

namespace tw {

namespace {

// `to` minus `from`, clamped instead of overflowing (the two may lie
// centuries apart).
Nanos time_between(UtcTime from, UtcTime to) {
    std::int64_t diff = 0;
    // On overflow the difference is clamped to the int64 extreme on the side of its sign.
    if (__builtin_sub_overflow(to.time_since_epoch().count(), from.time_since_epoch().count(), &diff))
        diff = to > from ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return Nanos(diff);
}

}  // namespace

Event build_agent_started_event(const std::optional<std::string>& last_alive,
                                const std::optional<std::string>& clean_stop, UtcTime now) {
    Event e = Event::make(Category::Agent, "agent.started", fmt::format("ServerBrennock {} started", kVersion),
                          now);
    e.outcome = Outcome::Success;
    e.severity = Severity::Info;
    e.set_detail("version", kVersion);

    const std::optional<UtcTime> alive = last_alive ? parse_rfc3339(*last_alive) : std::nullopt;
    // With no readable last-alive time, the event carries only the version.
    if (!alive) return e;
    const std::optional<UtcTime> stopped = clean_stop ? parse_rfc3339(*clean_stop) : std::nullopt;
    // A stop time older than the last-alive time does not count as clean.
    const bool clean_shutdown = stopped && *stopped >= *alive;
    // Clamped at zero when now precedes last-alive; e.g. alive 10:00, now 10:15 gives 900, above
    // 600, so the notice reads "~15 min".
    const std::int64_t offline = std::max<std::int64_t>(0, whole_seconds(time_between(*alive, now)));

    e.set_detail("previous_last_alive", state_time_text(*alive));
    e.set_detail("offline_seconds", offline);
    e.set_detail("clean_shutdown", clean_shutdown);
    if (!clean_shutdown && offline > kOfflineNoticeSeconds) {
        e.severity = Severity::Medium;
        e.message = fmt::format(
            "ServerBrennock started after being offline ~{} min without a clean shutdown (killed, crashed, or host "
            "lost power) \u2014 activity in that window was only partially recorded",
            offline / 60);
    }
    return e;
}

}  // namespace tw
