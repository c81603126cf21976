/*
 * Builds an alert event from its trigger: the trigger's time and identifying fields are copied,
 * the action is named after the rule (rule "log_tampering" gives "alert.log_tampering"), and a
 * fresh details object holds only the rule and the trigger's action.
 */
#include "security/rules/alert_event.hpp"

namespace tw {

Event build_alert(const Event& trigger, std::string_view rule, Severity severity, std::string title) {
    Event alert;
    alert.ts = trigger.ts;
    alert.host = trigger.host;
    alert.category = Category::Alert;
    alert.action = "alert." + std::string(rule);
    alert.outcome = Outcome::Unknown;
    alert.severity = severity;
    alert.user = trigger.user;
    alert.src_ip = trigger.src_ip;
    alert.session_id = trigger.session_id;
    alert.process = trigger.process;
    alert.target = trigger.target;
    alert.message = std::move(title);
    alert.details = nlohmann::json::object();
    alert.set_detail("rule", rule);
    alert.set_detail("trigger_action", trigger.action);
    return alert;
}

}  // namespace tw
