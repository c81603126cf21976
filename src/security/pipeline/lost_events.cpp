/*
 * Counts events the store refused into one LostEvents, together with spans when nothing was
 * recorded and losses of unknown count, and turns the whole into a single "agent.events_lost"
 * event. Each add and merge keeps the count's first and last time stamps, the earliest start and
 * latest end of the unrecorded spans, and the "; "-joined reasons for the unknown losses.
 */
#include "security/pipeline/lost_events.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "util/timestamp.hpp"

namespace tw {

// A message with no event, such as a state value, adds nothing.
void LostEvents::add(const PipelineMessage& message) {
    if (const Event* e = event_of(message)) add(*e);
}

void LostEvents::add(const Event& event) {
    if (event.action == kEventsLostAction) return;
    // Until the first event is counted, first and last hold no real time, so that event sets both
    // bounds. For example, events at 10 and then 5 give first 5 and last 10.
    first = count == 0 ? event.ts : std::min(first, event.ts);
    last = count == 0 ? event.ts : std::max(last, event.ts);
    ++count;
}

void LostEvents::add_unrecorded(UtcTime from, UtcTime until) {
    // The end is worked out before the start is set, because both lines test whether a span
    // already exists. For example, a span of 3 to 7 plus one of 1 to 5 gives 1 to 7.
    unrecorded_until = unrecorded_from ? std::max(unrecorded_until, until) : until;
    unrecorded_from = unrecorded_from ? std::min(*unrecorded_from, from) : from;
}

void LostEvents::add_uncounted(std::string_view why) {
    if (!uncounted.empty()) uncounted += "; ";
    uncounted += why;
}

void LostEvents::add_dropped(PipelineMessage& message) {
    add(message);
    // Only a FileChange carries a row to settle.
    if (auto* c = std::get_if<FileChange>(&message)) c->row.settlement->dropped();
}

void LostEvents::merge(const LostEvents& other) {
    if (other.count > 0) {
        first = count == 0 ? other.first : std::min(first, other.first);
        last = count == 0 ? other.last : std::max(last, other.last);
        count += other.count;
    }
    if (other.unrecorded_from) add_unrecorded(*other.unrecorded_from, other.unrecorded_until);
    if (!other.uncounted.empty()) add_uncounted(other.uncounted);
    // A later error replaces an earlier one, so only the latest is kept.
    if (!other.error.empty()) error = other.error;
}

Event events_lost_event(const LostEvents& lost, UtcTime now) {
    std::string message;
    // Each part of the text is prefixed with "; " only when text already stands before it. For
    // example, a count of 1 reads "1 event could not be stored and was lost (...)".
    if (lost.count > 0)
        message = fmt::format("{} event{} could not be stored and {} lost (event times {} to {} UTC)", lost.count,
                              lost.count == 1 ? "" : "s", lost.count == 1 ? "was" : "were",
                              utc_date_time(lost.first, ' '), utc_date_time(lost.last, ' '));
    if (lost.unrecorded_from)
        message += fmt::format("{}nothing was recorded from {} to {} UTC: security auditing was not running",
                               message.empty() ? "" : "; ", utc_date_time(*lost.unrecorded_from, ' '),
                               utc_date_time(lost.unrecorded_until, ' '));
    if (!lost.uncounted.empty())
        message += fmt::format("{}an unknown number of events were lost ({})", message.empty() ? "" : "; ",
                               lost.uncounted);
    Event e = Event::make(Category::Agent, std::string(kEventsLostAction), std::move(message), now);
    e.outcome = Outcome::Failure;
    e.severity = Severity::High;
    // Details are set only for the parts of the loss that exist, matching the fields of a kept
    // loss.
    if (lost.count > 0) {
        e.set_detail("lost_events", lost.count);
        e.set_detail("first_lost", rfc3339_utc(lost.first));
        e.set_detail("last_lost", rfc3339_utc(lost.last));
    }
    if (lost.unrecorded_from) {
        e.set_detail("not_recorded_from", rfc3339_utc(*lost.unrecorded_from));
        e.set_detail("not_recorded_until", rfc3339_utc(lost.unrecorded_until));
    }
    if (!lost.uncounted.empty()) e.set_detail("lost_events_unknown", lost.uncounted);
    if (!lost.error.empty()) e.set_detail("error", lost.error);
    return e;
}

}  // namespace tw
