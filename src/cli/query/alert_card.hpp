// One recorded event in full, as `alerts <ID>` shows it: the alert card
// for people, or the event's JSON laid out over several lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/event.hpp"

namespace tw::cli {

// The card between two rules of 62 "=": heading, time, host (the
// `server_name` when the event has none), category, severity, outcome,
// summary, the target, user, source and session lines when present, the
// process block, the integrity hash and the evidence from the details.
// Recorded texts are shown with their control characters escaped.
std::string alert_card(const Event& event, std::int64_t requested_id, std::string_view server_name,
                       const Clock& clock = *system_clock());

// The event's JSON object with its members in the order of
// `Event::to_json`, two blanks of indentation, one member per line.
std::string pretty_event_json(const Event& event);

}  // namespace tw::cli
