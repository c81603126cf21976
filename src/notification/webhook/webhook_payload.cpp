/*
 * Builds what the webhook sends for alerts and incidents: short chat lines for chat formats and
 * sorted JSON payloads for the structured format. Each public function works on its own;
 * `webhook_body` then picks between the chat text and the payload by the exact format name.
 * Incident payloads start from the incident document's own JSON text, and only the float values
 * are written again.
 */
#include "notification/webhook/webhook_payload.hpp"

#include <fmt/format.h>

#include <cmath>

#include "core/event.hpp"
#include "notification/alert_text.hpp"
#include "report/incident_json.hpp"
#include "util/text.hpp"

namespace tw {

namespace {

// Critical and High each get their own emoji, and every other severity shares the third one.
std::string_view severity_emoji(Severity severity) {
    switch (severity) {
        case Severity::Critical: return "\U0001F534";
        case Severity::High: return "\U0001F7E0";
        default: return "\U0001F7E1";
    }
}

// JSON has no NaN or infinity, so those become null. Finite values are widened exactly, so 0.1f is
// written as 0.10000000149011612.
nlohmann::json widened(float value) {
    if (!std::isfinite(value)) return nullptr;
    return static_cast<double>(value);
}

// Absent optionals leave the key out rather than writing null.
void add_if_present(nlohmann::json& object, const char* key, const std::optional<std::string>& value) {
    if (value) object[key] = *value;
}

}  // namespace

std::string alert_chat_text(const SecurityAlert& alert) {
    return fmt::format("{} *Tarnwick* {}", severity_emoji(alert.severity), render_alert_text(alert));
}

std::string incident_chat_text(const IncidentReport& r) {
    std::string lead;
    // At most three summaries are used. With five related activities the text ends "\nPreceded by:
    // a; b; c", and with none there is no trailing text.
    for (std::size_t i = 0; i < r.related_activity.size() && i < 3; ++i) {
        lead += i == 0 ? "\nPreceded by: " : "; ";
        lead += r.related_activity[i].summary;
    }
    return fmt::format("\U0001F6A8 *{} {} incident on {}* \u2014 probable cause: {} ({}% confidence){}",
                       incident_status_label(r.severity), incident_resource_label(r.incident_type),
                       r.server_name, r.root_cause.probable_cause,
                       whole_percent(r.root_cause.confidence_percent), lead);
}

nlohmann::json alert_payload(const SecurityAlert& a) {
    nlohmann::json alert = nlohmann::json::object();
    add_if_present(alert, "command_line", a.command_line);
    if (a.event_id) alert["event_id"] = *a.event_id;
    alert["host"] = a.host;
    alert["rule"] = a.rule;
    add_if_present(alert, "session_id", a.session_id);
    alert["severity"] = severity_name(a.severity);
    add_if_present(alert, "src_ip", a.src_ip);
    add_if_present(alert, "target", a.target);
    alert["title"] = a.title;
    alert["ts"] = rfc3339_utc(a.ts);
    add_if_present(alert, "user", a.user);
    return {{"alert", std::move(alert)}, {"type", "alert"}};
}

nlohmann::json incident_payload(const IncidentReport& report) {
    // The document's own text is the one source of its members and values;
    // reading it back into a key-ordered object sorts every level. Only the
    // floats are written again, widened.
    nlohmann::json incident = nlohmann::json::parse(render_incident_json(report));
    // The i-th candidate in the document is paired with the report's i-th candidate, so the
    // document must list them in the report's order.
    auto& root_cause = incident.at("root_cause");
    root_cause["confidence_percent"] = widened(report.root_cause.confidence_percent);
    auto& candidates = root_cause.at("candidates_considered");
    for (std::size_t i = 0; i < candidates.size(); ++i)
        candidates[i]["score"] = widened(report.root_cause.candidates_considered[i].score);
    return {{"incident", std::move(incident)}, {"type", "incident"}};
}

std::string webhook_body(std::string_view format, const std::string& chat_text,
                         const nlohmann::json& payload) {
    // The comparison is exact: "Slack" falls through to the structured payload.
    if (format == "slack" || format == "teams") return dump_json(nlohmann::json{{"text", chat_text}});
    if (format == "discord")
        return dump_json(nlohmann::json{{"content", cut_with_marker(chat_text, kDiscordTextLimit)}});
    // Any other format, the empty one included, gets the whole structured payload.
    return dump_json(payload);
}

}  // namespace tw
