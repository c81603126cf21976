/*
 * Sends a notification e-mail either over SMTP or through the Resend HTTP API, as the configured
 * provider chooses. send_email checks the provider and the header values first. It then either
 * posts a JSON body over TLS, or builds the message and runs smtp_dialogue, which reaches TLS
 * before any credentials or message. Every SMTP step reads a reply, and its failures are rethrown
 * with the step's name as context. SMTP replies and HTTP responses are read up to fixed byte caps.
 */
#include "notification/email/email_delivery.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/event.hpp"
#include "notification/net/http_status.hpp"
#include "platform/host.hpp"
#include "util/base64.hpp"
#include "util/error.hpp"
#include "util/text.hpp"

namespace tw {

namespace {

// The most an SMTP reply may hold, all its lines together: two of the
// longest lines (real replies hold a few hundred bytes).
constexpr std::size_t kMaxSmtpReplyBytes = 2 * net::kMaxReplyLine;
// The most of an HTTP response that is read.
constexpr std::size_t kMaxResponseBytes = 1 << 20;
// How much of a refusing HTTP e-mail service's response the error shows.
constexpr std::size_t kResponseExcerptChars = 500;

// Any exception from one SMTP step is rethrown with an "SMTP <step>" context, such as "SMTP EHLO".
template <class F>
void at_smtp_step(std::string_view step, F&& f) {
    try {
        std::forward<F>(f)();
    } catch (...) {
        rethrow_flattened(fmt::format("SMTP {}", step));
    }
}

// Three ASCII digits, nothing else (no sign, unlike other numbers we read).
std::optional<std::uint16_t> smtp_code(std::string_view text) {
    // Example: "250" gives 250, while "25a" or "+25" gives nothing, which the callers turn into a
    // malformed-reply error.
    if (text.size() != 3 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return static_cast<std::uint16_t>((text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0'));
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// The write and the reply read carry the same step name, so a failed write and a rejection both
// report that step.
void send_command(net::Connection& connection, std::string_view command, int expected, std::string_view step) {
    at_smtp_step(step, [&] { connection.write_all(command); });
    read_smtp_reply(connection, expected, step);
}

void deliver_over_smtp(const EmailNotificationConfig& s, std::string_view data, const EmailDeliveryOptions& o) {
    if (s.smtp_host.empty()) throw Error("notification.email.smtp_host is empty");
    net::Connection connection = net::connect_tcp(s.smtp_host, s.smtp_port, o.net);
    // Implicit TLS is used only when the configured port equals the options' implicit TLS port.
    // The callback replaces the connection in place with its TLS wrapper.
    smtp_dialogue(connection, s, ehlo_command(delivery_host_name(o)), data, s.smtp_port == o.implicit_tls_port,
                  [&](net::Connection& c) { c = net::connect_tls(std::move(c), s.smtp_host, o.net); });
}

void deliver_over_http(const EmailNotificationConfig& s, std::string_view subject, std::string_view body,
                       const std::vector<EmailAttachment>& attachments, const EmailDeliveryOptions& o) {
    if (s.resend_api_key.empty()) throw Error("notification.email.resend_api_key is empty");
    const std::string json = http_email_body(s, subject, body, attachments);
    net::Connection connection = net::connect_tcp(o.http_api_host, o.http_api_port, o.net);
    connection = net::connect_tls(std::move(connection), o.http_api_host, o.net);
    // "Connection: close" has the service end the stream, and that end is what stops the read loop
    // below.
    connection.write_all(fmt::format(
        "POST /emails HTTP/1.1\r\nHost: {}\r\nAuthorization: Bearer {}\r\nContent-Type: application/json\r\n"
        "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
        o.http_api_host, s.resend_api_key, json.size(), json));

    // Read until the service closes, keeping at most kMaxResponseBytes.
    std::string raw;
    with_context("reading Resend response", [&] {
        char buffer[16 * 1024];
        while (raw.size() < kMaxResponseBytes) {
            const std::size_t n =
                connection.read_some(buffer, std::min(sizeof buffer, kMaxResponseBytes - raw.size()));
            if (n == 0) break;
            raw.append(buffer, n);
        }
    });
    connection.close();

    // The response is made valid UTF-8 first, so the status parse, the excerpt and the error text
    // all work on well-formed text.
    const std::string response = to_valid_utf8(raw);
    // The status comes from the first line only. A line that cannot be parsed yields 0, which
    // falls outside 2xx and is reported as "returned 0".
    const std::uint16_t status = net::http_status_code(response.substr(0, response.find('\n'))).value_or(0);
    if (status >= 200 && status <= 299) return;
    std::size_t cut = 0;
    // Cuts at whole UTF-8 characters, up to 500 of them, so a multi-byte sequence is never split
    // in the excerpt.
    for (std::size_t chars = 0; cut < response.size() && chars < kResponseExcerptChars; ++chars)
        cut += utf8_char_at(response, cut).second;
    throw Error(fmt::format("Resend API returned {}: {}", status, response.substr(0, cut)));
}

}  // namespace

std::optional<std::string> delivery_host_name(const EmailDeliveryOptions& options) {
    return options.host_name ? options.host_name() : platform::physical_dns_hostname_if_known();
}

std::string ehlo_command(const std::optional<std::string>& host_name) {
    // With no host name, the fallback literal is used, and it is bracketed below as an address.
    const std::string name = host_name.value_or("127.0.0.1");
    // A name made only of digits and dots is sent bracketed as an address literal. A dotted name
    // is sent as it is. A bare name with no dot falls back to the bracketed literal.
    const bool digits_and_dots =
        !name.empty() && name.find_first_not_of("0123456789.") == std::string::npos;
    if (digits_and_dots) return fmt::format("EHLO [{}]", name);
    if (name.find('.') != std::string::npos) return fmt::format("EHLO {}", name);
    return "EHLO [127.0.0.1]";
}

SmtpReplyLine parse_smtp_reply_line(std::string_view line) {
    // A line that is only the code is a final reply.
    if (line.size() == 3) {
        if (auto code = smtp_code(line)) return {*code, false};
    }
    if (line.size() < 4) throw Error(fmt::format("malformed SMTP reply: '{}'", line));
    const auto code = smtp_code(line.substr(0, 3));
    if (!code) throw Error(fmt::format("malformed SMTP status code in '{}'", line));
    // The fourth character "-" marks a continued line, and anything else ends the reply:
    // "250-SIZE" continues, "250 OK" ends.
    return {*code, line[3] == '-'};
}

void read_smtp_reply(net::Connection& connection, int expected, std::string_view step) {
    // total sums the bytes of every line of one reply, so a server that keeps sending continuation
    // lines fails once the sum passes the cap.
    std::size_t total = 0;
    for (;;) {
        SmtpReplyLine reply;
        at_smtp_step(step, [&] {
            const std::string line = net::read_reply_line(connection);
            total += line.size();
            if (total > kMaxSmtpReplyBytes)
                throw Error(fmt::format("reply longer than {} bytes", kMaxSmtpReplyBytes));
            reply = parse_smtp_reply_line(line);
        });
        // Only the final line's code is compared; the codes of continuation lines are parsed but
        // not checked.
        if (reply.continued) continue;
        if (reply.code != expected)
            throw Error(fmt::format("SMTP server rejected {} (got {}, expected {})", step, reply.code, expected));
        return;
    }
}

void check_email_header_values(const EmailNotificationConfig& s) {
    // These values go into SMTP commands and an HTTP header, where a line break would start a new
    // command or header. The checks run before any connection is made.
    if (has_line_break(s.from_address))
        throw Error("notification.email.from_address must not contain a line break");
    if (s.from_address.size() > kMaxEmailAddress)
        throw Error(fmt::format("notification.email.from_address must not be longer than {} bytes", kMaxEmailAddress));
    for (const auto& to : s.to_addresses) {
        if (has_line_break(to)) throw Error("notification.email.to_addresses must not contain a line break");
        if (to.size() > kMaxEmailAddress)
            throw Error(fmt::format("notification.email.to_addresses must not hold an address longer than {} bytes",
                                    kMaxEmailAddress));
    }
    if (has_line_break(s.resend_api_key))
        throw Error("notification.email.resend_api_key must not contain a line break");
}

void smtp_dialogue(net::Connection& connection, const EmailNotificationConfig& s, std::string_view ehlo_text,
                   std::string_view data, bool tls_first, const SmtpStartTls& start_tls) {
    const std::string ehlo = std::string(ehlo_text) + "\r\n";
    // Both branches reach TLS before AUTH and the message. EHLO is repeated after STARTTLS because
    // SMTP discards the earlier session state once TLS starts.
    if (tls_first) {
        start_tls(connection);
        read_smtp_reply(connection, 220, "connection greeting");
        send_command(connection, ehlo, 250, "EHLO");
    } else {
        // STARTTLS is required: there is no delivery in plain text.
        read_smtp_reply(connection, 220, "connection greeting");
        send_command(connection, ehlo, 250, "EHLO");
        send_command(connection, "STARTTLS\r\n", 220, "STARTTLS");
        start_tls(connection);
        send_command(connection, ehlo, 250, "post-STARTTLS EHLO");
    }

    // AUTH LOGIN runs only when a username is set. The username and the password are each sent
    // base64-encoded, and only the password step must get 235.
    if (!s.smtp_username.empty()) {
        send_command(connection, "AUTH LOGIN\r\n", 334, "AUTH LOGIN");
        send_command(connection, base64_encode(s.smtp_username) + "\r\n", 334, "AUTH username");
        send_command(connection, base64_encode(s.smtp_password) + "\r\n", 235,
                     "AUTH password (check your app password / SMTP credentials)");
    }
    send_command(connection, fmt::format("MAIL FROM:<{}>\r\n", s.from_address), 250, "MAIL FROM");
    // Each recipient gets its own RCPT TO and must be accepted with 250; the first refusal throws
    // and stops delivery.
    for (const auto& to : s.to_addresses)
        send_command(connection, fmt::format("RCPT TO:<{}>\r\n", to), 250, "RCPT TO");
    send_command(connection, "DATA\r\n", 354, "DATA");
    // The server replies 250 only after the end-of-data line, so data has to carry it.
    send_command(connection, data, 250, "message body");
    // QUIT is written, but its reply is not read before the connection closes.
    at_smtp_step("QUIT", [&] { connection.write_all("QUIT\r\n"); });
    connection.close();
}

std::string http_email_body(const EmailNotificationConfig& s, std::string_view subject, std::string_view body,
                            const std::vector<EmailAttachment>& attachments) {
    // ordered_json keeps keys in insertion order: from, to, subject, text, then attachments.
    nlohmann::ordered_json json;
    json["from"] = s.from_address;
    json["to"] = s.to_addresses;
    json["subject"] = subject;
    json["text"] = body;
    // The attachments key is left out entirely when there are none.
    if (!attachments.empty()) {
        auto& list = json["attachments"] = nlohmann::ordered_json::array();
        for (const auto& a : attachments)
            list.push_back({{"filename", a.filename}, {"content", base64_encode(a.content)}});
    }
    return dump_json(json);
}

void send_email(const EmailNotificationConfig& settings, std::string_view subject, std::string_view body,
                const std::vector<EmailAttachment>& attachments, const EmailDeliveryOptions& options) {
    // An empty provider means SMTP, and "resend" means the HTTP API. Anything else is refused
    // before any connection is made.
    const bool smtp = settings.provider == "smtp" || settings.provider.empty();
    if (!smtp && settings.provider != "resend")
        throw Error(fmt::format("unknown notification.email.provider '{}' (expected \"smtp\" or \"resend\")",
                                settings.provider));
    // The header values are checked for both providers before anything is sent.
    check_email_header_values(settings);
    if (!smtp) return deliver_over_http(settings, subject, body, attachments, options);
    // Only the SMTP path builds a whole message, with the clock's time and the uuid source; the
    // HTTP path sends the subject, body and attachments as JSON fields.
    const std::string message = build_email_message(settings, subject, body, attachments,
                                                    options.clock->now_utc(), options.uuids);
    deliver_over_smtp(settings, encode_smtp_data(message), options);
}

}  // namespace tw
