// The webhook channel: every alert and incident is posted as JSON to one
// configured HTTP or HTTPS address, one POST per notification on a fresh
// connection, judged by the status line alone (redirects not followed).
//
// The address is a secret (chat webhooks carry a token in it): it never
// reaches a log line or an error.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "config/notification_config.hpp"
#include "notification/net/connection.hpp"
#include "notification/notifier.hpp"
#include "notification/webhook/webhook_url.hpp"

namespace tw {

// The request for a body of `body` to the target ("POST {path} HTTP/1.1",
// Host without the port, our User-Agent, JSON content type, length and
// "Connection: close").
std::string webhook_request(const WebhookTarget& target, std::string_view body);

// Posts the body that the settings' format makes of the chat text and
// payload, reads the status line and closes. Errors: an empty URL, the URL
// errors, the connection's errors, the write error, "reading from socket"
// around a read error, "malformed HTTP response: '{line}'", and "webhook
// returned {line}" for a status outside 200-299.
void post_webhook(const WebhookNotificationConfig& settings, const std::string& chat_text,
                  const nlohmann::json& payload, const net::NetOptions& options = {});

class WebhookNotifier : public Notifier {
public:
    explicit WebhookNotifier(WebhookNotificationConfig settings, net::NetOptions options = {})
        : settings_(std::move(settings)), options_(std::move(options)) {}

    std::string_view name() const override { return "webhook"; }
    void send_incident(const IncidentReport& report) override;
    void send_alert(const SecurityAlert& alert) override;

private:
    WebhookNotificationConfig settings_;
    net::NetOptions options_;
};

}  // namespace tw
