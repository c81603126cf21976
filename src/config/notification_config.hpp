// Settings of the notification channels: the `notification` table with its
// `email` and `webhook` sub-tables. Texts that a channel interprets
// (severity, provider, format) stay text here and are checked where used.
//
// `smtp_password`, `resend_api_key` and the webhook `url` are secrets: no
// code may log or print them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tw {

struct EmailNotificationConfig {
    bool enabled = false;
    std::string provider = "smtp";
    std::string smtp_host;
    std::uint16_t smtp_port = 587;
    std::string smtp_username;
    std::string smtp_password;   // secret
    std::string resend_api_key;  // secret
    std::string from_address;
    std::vector<std::string> to_addresses;
    bool attach_reports = true;

    // Cuts every entry of `to_addresses` at its commas, trims Unicode white
    // space from each piece and drops the empty pieces; order and duplicates
    // are kept. Running it twice gives the same list as running it once.
    void normalize_to_addresses();

    bool operator==(const EmailNotificationConfig&) const = default;
};

struct WebhookNotificationConfig {
    bool enabled = false;
    std::string url;  // secret: webhook addresses usually embed a token
    std::string format = "generic";

    bool operator==(const WebhookNotificationConfig&) const = default;
};

struct NotificationConfig {
    std::string min_alert_severity = "high";
    EmailNotificationConfig email;
    WebhookNotificationConfig webhook;

    bool operator==(const NotificationConfig&) const = default;
};

}  // namespace tw
