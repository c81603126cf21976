#include "notification/console_notifier.hpp"

#include <fmt/format.h>

#include <iostream>

#include "notification/alert_text.hpp"
#include "util/display_text.hpp"

namespace tw {

namespace {

// Recorded texts (user names, command lines, paths) are shown escaped on
// the console, so none can drive the terminal or forge a line.
void escape_in_place(std::string& text) {
    text = escape_for_display(text);
}

void escape_in_place(std::optional<std::string>& text) {
    if (text) escape_in_place(*text);
}

}  // namespace

std::string console_alert_block(const SecurityAlert& alert) {
    SecurityAlert shown = alert;
    for (std::string* text : {&shown.host, &shown.rule, &shown.title}) escape_in_place(*text);
    for (auto* text : {&shown.user, &shown.src_ip, &shown.session_id, &shown.target, &shown.command_line})
        escape_in_place(*text);
    return fmt::format("\n\U0001F510 SECURITY ALERT\n{}\n\n", render_alert_text(shown));
}

std::string console_incident_block(const IncidentReport& r) {
    std::string duration =
        r.duration_seconds ? fmt::format("{} seconds", *r.duration_seconds) : "in progress";
    std::string related =
        r.related_activity.empty()
            ? std::string()
            : fmt::format("Changes/access just before: {} (see report)\n", r.related_activity.size());
    return fmt::format(
        "\n\U0001F6A8 {} INCIDENT\nServer: {}\nProblem: {} saturation\nDuration: {}\n"
        "Probable Cause: {}\nConfidence: {}%\n{}Incident: {}\n\n",
        incident_status_label(r.severity), escape_for_display(r.server_name), incident_resource_label(r.incident_type),
        duration, escape_for_display(r.root_cause.probable_cause), whole_percent(r.root_cause.confidence_percent),
        related, escape_for_display(r.incident_id));
}

ConsoleNotifier::ConsoleNotifier() : out_(&std::cout) {}

void ConsoleNotifier::send_incident(const IncidentReport& report) {
    write_block(console_incident_block(report));
}

void ConsoleNotifier::send_alert(const SecurityAlert& alert) {
    write_block(console_alert_block(alert));
}

void ConsoleNotifier::write_block(const std::string& block) {
    // One write per block keeps its lines together. A failed write is
    // ignored; clearing the state first keeps one failure from silencing
    // every later block.
    out_->clear();
    out_->write(block.data(), static_cast<std::streamsize>(block.size()));
    out_->flush();
}

}  // namespace tw
