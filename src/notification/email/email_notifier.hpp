// The e-mail channel: each alert becomes a short mail with the alert text;
// each finalised incident a plain-text summary with the changes recorded
// just before it and, when asked, the HTML and JSON reports attached.
#pragma once

#include <string>
#include <vector>

#include "config/notification_config.hpp"
#include "notification/email/email_delivery.hpp"
#include "notification/notifier.hpp"

namespace tw {

// The longest alert title a subject carries before it is cut.
inline constexpr std::size_t kSubjectTitleLimit = 120;
// How many related activities an incident mail lists.
inline constexpr std::size_t kLeadUpLines = 15;

// "[Tarnwick] HIGH security alert on host — title" (title cut at 120 bytes).
std::string alert_email_subject(const SecurityAlert& alert);
std::string alert_email_body(const SecurityAlert& alert);

// "  HH:MM:SS  summary\n" (UTC).
std::string render_lead_up_line(const RelatedActivity& activity);
// "[Tarnwick] CRITICAL INCIDENT on host — CPU".
std::string incident_email_subject(const IncidentReport& report);
std::string incident_email_body(const IncidentReport& report, bool attach_reports);
// The reports built from the report in memory: "{id}.html" (the incident
// page), then "{id}.json" (the incident document).
std::vector<EmailAttachment> incident_attachments(const IncidentReport& report);

class EmailNotifier : public Notifier {
public:
    // `settings` with its recipient list already normalised.
    explicit EmailNotifier(EmailNotificationConfig settings, EmailDeliveryOptions options = {})
        : settings_(std::move(settings)), options_(std::move(options)) {}

    std::string_view name() const override { return "email"; }
    // Both send nothing and succeed when the settings are disabled.
    void send_incident(const IncidentReport& report) override;
    void send_alert(const SecurityAlert& alert) override;

private:
    EmailNotificationConfig settings_;
    EmailDeliveryOptions options_;
};

}  // namespace tw
