// What the webhook sends: the chat texts and the structured payload of an
// alert or an incident, and the request body each format makes of them.
//
// Every JSON object of the webhook writes its members in byte order of
// their keys, at every level; bodies are compact UTF-8.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "notification/security_alert.hpp"
#include "report/incident_report.hpp"

namespace tw {

// "{severity emoji} *Tarnwick* {alert text}".
std::string alert_chat_text(const SecurityAlert& alert);
// "🚨 *CRITICAL CPU incident on host* — probable cause: ... (88% confidence)"
// and, when there is related activity, "\nPreceded by: " with up to three
// summaries joined by "; ".
std::string incident_chat_text(const IncidentReport& report);

// {"alert":{...},"type":"alert"}: the alert's members, optional ones only
// when present.
nlohmann::json alert_payload(const SecurityAlert& alert);
// {"incident":{...},"type":"incident"}: the members and values of the
// incident document, with its 32-bit floats written as the 64-bit values
// they widen to (null when not finite).
nlohmann::json incident_payload(const IncidentReport& report);

// The longest chat text a discord body carries before it is cut.
inline constexpr std::size_t kDiscordTextLimit = 1900;

// The request body for `format` (compared exactly): {"text":...} for
// "slack" and "teams", {"content":...} for "discord" (cut at 1900 bytes),
// the structured payload for anything else.
std::string webhook_body(std::string_view format, const std::string& chat_text,
                         const nlohmann::json& payload);

}  // namespace tw
