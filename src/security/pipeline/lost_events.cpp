#include "security/pipeline/lost_events.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "util/timestamp.hpp"

namespace tw {

void LostEvents::add(const PipelineMessage& message) {
    if (const Event* e = event_of(message)) add(*e);
}

void LostEvents::add(const Event& event) {
    if (event.action == kEventsLostAction) return;
    first = count == 0 ? event.ts : std::min(first, event.ts);
    last = count == 0 ? event.ts : std::max(last, event.ts);
    ++count;
}

void LostEvents::merge(const LostEvents& other) {
    if (other.empty()) return;
    first = empty() ? other.first : std::min(first, other.first);
    last = empty() ? other.last : std::max(last, other.last);
    count += other.count;
    if (!other.error.empty()) error = other.error;
}

Event events_lost_event(const LostEvents& lost, UtcTime now) {
    Event e = Event::make(
        Category::Agent, std::string(kEventsLostAction),
        fmt::format("{} event{} could not be stored and {} lost (event times {} to {} UTC)",
                    lost.count, lost.count == 1 ? "" : "s", lost.count == 1 ? "was" : "were",
                    utc_date_time(lost.first, ' '), utc_date_time(lost.last, ' ')),
        now);
    e.outcome = Outcome::Failure;
    e.severity = Severity::High;
    e.set_detail("lost_events", lost.count);
    e.set_detail("first_lost", rfc3339_utc(lost.first));
    e.set_detail("last_lost", rfc3339_utc(lost.last));
    if (!lost.error.empty()) e.set_detail("error", lost.error);
    return e;
}

}  // namespace tw
