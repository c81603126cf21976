/*
 * Turns security alerts and incident reports into e-mail subjects, bodies and attachments, then
 * hands them to send_email with the notifier's stored settings and delivery options. Each send
 * checks settings_.enabled first and returns without sending when it is off. send_incident uses
 * attach_reports both to build the attachments and to choose the body's wording, so the text
 * mentions attachments only when they are sent.
 */
#include "notification/email/email_notifier.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "notification/alert_text.hpp"
#include "report/incident_html.hpp"
#include "report/incident_json.hpp"
#include "util/text.hpp"

namespace tw {

// The em dash is outside printable ASCII, so subject_header always sends these subjects as encoded
// words.
std::string alert_email_subject(const SecurityAlert& alert) {
    return fmt::format("[Tarnwick] {} security alert on {} \u2014 {}", severity_label(alert.severity), alert.host,
                       cut_with_marker(alert.title, kSubjectTitleLimit));
}

std::string alert_email_body(const SecurityAlert& alert) {
    return fmt::format("Tarnwick security alert\n\n{}\n", render_alert_text(alert));
}

// Flooring to whole seconds keeps fmt's %S from printing a fractional part.
std::string render_lead_up_line(const RelatedActivity& activity) {
    return fmt::format("  {:%H:%M:%S}  {}\n", std::chrono::floor<std::chrono::seconds>(activity.ts),
                       activity.summary);
}

std::string incident_email_subject(const IncidentReport& r) {
    return fmt::format("[Tarnwick] {} INCIDENT on {} \u2014 {}", incident_status_label(r.severity), r.server_name,
                       incident_resource_label(r.incident_type));
}

std::string incident_email_body(const IncidentReport& r, bool attach_reports) {
    // A report with no duration_seconds shows "in progress"; otherwise the value followed by "s",
    // such as "42s".
    const std::string duration = r.duration_seconds ? fmt::format("{}s", *r.duration_seconds) : "in progress";
    std::string lead_up;
    // The lead-up section, heading included, is left out when there is no related activity;
    // otherwise at most the first 15 entries are listed, in their stored order.
    if (!r.related_activity.empty()) {
        std::string lines;
        for (std::size_t i = 0; i < r.related_activity.size() && i < kLeadUpLines; ++i)
            lines += render_lead_up_line(r.related_activity[i]);
        lead_up = fmt::format("Changes and access in the lead-up to this incident:\n{}\n", lines);
    }
    // Both wordings give the same storage paths, with {0} reused for the id; only the first
    // announces attachments.
    const std::string reports =
        attach_reports
            ? fmt::format("Attached: {0}.html (interactive report) and {0}.json (raw telemetry).\n"
                          "Full JSON/HTML report is also saved on the agent host under the configured\n"
                          "storage directory (incidents/{0}.json, reports/{0}.html).\n",
                          r.incident_id)
            : fmt::format("Full JSON/HTML report is on the agent host under the configured\n"
                          "storage directory (incidents/{0}.json, reports/{0}.html).\n",
                          r.incident_id);
    return fmt::format(
        "Tarnwick automated incident report\n\nServer: {}\nIncident: {}\nSeverity: {}\nDuration: {}\n\n"
        "Probable cause: {}\nConfidence: {}%\nEvidence quality: {}\n\n{}{}",
        r.server_name, r.incident_id, incident_status_label(r.severity), duration, r.root_cause.probable_cause,
        whole_percent(r.root_cause.confidence_percent), evidence_quality_label(r.root_cause.evidence_quality),
        lead_up, reports);
}

std::vector<EmailAttachment> incident_attachments(const IncidentReport& report) {
    // Both renderers work on the report in memory and cannot fail on its
    // content, so both reports are always attached.
    return {
        {report.incident_id + ".html", "text/html; charset=utf-8", render_incident_html(report)},
        {report.incident_id + ".json", "application/json", render_incident_json(report)},
    };
}

void EmailNotifier::send_alert(const SecurityAlert& alert) {
    if (!settings_.enabled) return;
    // Alerts never carry attachments.
    send_email(settings_, alert_email_subject(alert), alert_email_body(alert), {}, options_);
}

void EmailNotifier::send_incident(const IncidentReport& report) {
    if (!settings_.enabled) return;
    const auto attachments =
        settings_.attach_reports ? incident_attachments(report) : std::vector<EmailAttachment>{};
    send_email(settings_, incident_email_subject(report), incident_email_body(report, settings_.attach_reports),
               attachments, options_);
}

}  // namespace tw
