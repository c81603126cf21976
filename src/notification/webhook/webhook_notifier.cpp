/*
 * Posts each notification to the configured webhook as a single HTTP/1.1 request over a fresh
 * connection, plain or TLS according to the URL. The body, target and request are all built before
 * connecting, so an empty or bad URL fails without network traffic. Only the response's status
 * line is read, and any 2xx status counts as delivered.
 */
#include "notification/webhook/webhook_notifier.hpp"

#include <fmt/format.h>

#include "core/version.hpp"
#include "notification/net/http_status.hpp"
#include "notification/webhook/webhook_payload.hpp"
#include "notification/webhook/webhook_url.hpp"
#include "util/error.hpp"

namespace tw {

// Content-Length is the body's size in bytes. "Connection: close" asks the server to end the
// exchange after one reply.
std::string webhook_request(const WebhookTarget& target, std::string_view body) {
    return fmt::format(
        "POST {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: tarnwick/{}\r\nContent-Type: application/json\r\n"
        "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
        target.path, target.host_header, kVersion, body.size(), body);
}

void post_webhook(const WebhookNotificationConfig& settings, const std::string& chat_text,
                  const nlohmann::json& payload, const net::NetOptions& options) {
    if (settings.url.empty()) throw Error("notification.webhook.url is empty (or set TARNWICK_WEBHOOK_URL)");
    const std::string body = webhook_body(settings.format, chat_text, payload);
    const WebhookTarget target = parse_webhook_url(settings.url);
    const std::string request = webhook_request(target, body);

    net::Connection connection = net::connect_tcp(target.host, target.port, options);
    // The plain connection is moved into connect_tls and the TLS one moved back into the same
    // variable.
    if (target.tls) connection = net::connect_tls(std::move(connection), target.host, options);
    connection.write_all(request);
    // Headers and body after the status line are never read; the connection is closed right away.
    const std::string status_line = net::read_reply_line(connection);
    connection.close();

    const auto status = net::http_status_code(status_line);
    if (!status) throw Error(fmt::format("malformed HTTP response: '{}'", status_line));
    // Example: "HTTP/1.1 404 Not Found" gives the error "webhook returned HTTP/1.1 404 Not Found",
    // while 200 or 204 returns normally.
    if (*status < 200 || *status > 299) throw Error(fmt::format("webhook returned {}", status_line));
}

void WebhookNotifier::send_alert(const SecurityAlert& alert) {
    post_webhook(settings_, alert_chat_text(alert), alert_payload(alert), options_);
}

void WebhookNotifier::send_incident(const IncidentReport& report) {
    post_webhook(settings_, incident_chat_text(report), incident_payload(report), options_);
}

}  // namespace tw
