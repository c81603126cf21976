// Alert events: what a detection rule stores right after the event that
// triggered it. An alert keeps the trigger's time, host, user, source,
// session, target and process, so it can be searched and suppressed by
// the same fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/event.hpp"

namespace tw {

// Category alert, action "alert.{rule}", outcome unknown, the title as
// message and the details "rule" and "trigger_action"; id, hashes and key
// lists empty.
Event build_alert(const Event& trigger, std::string_view rule, Severity severity, std::string title);

}  // namespace tw
