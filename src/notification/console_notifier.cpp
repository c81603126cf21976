#include "notification/console_notifier.hpp"

#include <fmt/format.h>

#include <iostream>

#include "notification/alert_text.hpp"

namespace tw {

std::string console_alert_block(const SecurityAlert& alert) {
    return fmt::format("\n\U0001F510 SECURITY ALERT\n{}\n\n", render_alert_text(alert));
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
        incident_status_label(r.severity), r.server_name, incident_resource_label(r.incident_type),
        duration, r.root_cause.probable_cause, whole_percent(r.root_cause.confidence_percent),
        related, r.incident_id);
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
