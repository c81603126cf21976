// A committed-looking event for the forwarder tests, with a fixed time.
#pragma once

#include <chrono>
#include <string>

#include "core/event.hpp"

namespace tw {

// A fixed instant with nanoseconds beyond the millisecond, so any format that keeps only
// milliseconds shows its truncation.
inline UtcTime at() {
    using namespace std::chrono;
    return UtcTime(sys_days(year(2024) / 1 / 2) + hours(3) + minutes(4) + seconds(5) +
                   nanoseconds(123'456'789));
}

// Every other field is a constant, so formatted output can be compared exactly; only severity,
// action and message vary between calls.
inline Event sample_event(Severity severity = Severity::High,
                          std::string action = "alert.rule_fired",
                          std::string message = "rule fired") {
    Event event = Event::make(Category::Alert, action, std::move(message), at());
    event.id = 42;
    event.host = "web01";
    event.severity = severity;
    event.outcome = Outcome::Success;
    event.user = "CORP\\alice";
    event.set_detail("rule", "admin_login");
    return event;
}

}  // namespace tw
