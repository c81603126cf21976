// The multi-line alert text shared by every notification channel: the
// console prints it, e-mail uses it as the body, chat webhooks embed it.
#pragma once

#include <string>

#include "core/event.hpp"
#include "notification/security_alert.hpp"

namespace tw {

// The severity as people see it in alerts: "INFO" ... "CRITICAL".
std::string severity_label(Severity severity);

// A percentage rounded to a whole number, as every channel shows a
// confidence: 87.6 gives "88".
std::string whole_percent(float value);

// "[HIGH] title", "Host: ", "Time: ... UTC", then the optional lines that
// are present (user, source, target, command, session), then "Rule: ".
// Lines joined by "\n", no newline after the last.
std::string render_alert_text(const SecurityAlert& alert);

}  // namespace tw
