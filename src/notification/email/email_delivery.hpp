// Delivering one e-mail: over SMTP spoken by ourselves (TLS from the first
// byte on port 465, STARTTLS on every other port, AUTH LOGIN when a user is
// set; never in plain text) or over the HTTP e-mail service ("resend").
// Every call opens its own connection; nothing is retried.
//
// The password and the API key are secrets: they only ever travel inside
// TLS and no error or log line carries them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/notification_config.hpp"
#include "core/clock.hpp"
#include "core/uuid.hpp"
#include "notification/email/email_message.hpp"
#include "notification/net/connection.hpp"

namespace tw {

// Where and how delivery connects. The defaults are the product's; tests
// point the HTTP service at a local peer, use another port for TLS from
// the first byte, and fix the clock, UUIDs and host name.
struct EmailDeliveryOptions {
    net::NetOptions net;
    std::uint16_t implicit_tls_port = 465;
    std::string http_api_host = "api.resend.com";
    std::uint16_t http_api_port = 443;
    std::shared_ptr<const Clock> clock = system_clock();
    UuidSource uuids = random_uuid_source();
    // The computer's DNS host name; nullopt when it cannot be read.
    std::function<std::optional<std::string>()> host_name;  // empty: the platform's
};

// The host name `options` report (the platform's when none is set).
std::optional<std::string> delivery_host_name(const EmailDeliveryOptions& options);

// The EHLO command for a host name: "EHLO {name}" for a dotted name that is
// not only digits and dots, "EHLO [{name}]" for digits and dots,
// "EHLO [127.0.0.1]" otherwise (an unknown name counts as "127.0.0.1").
std::string ehlo_command(const std::optional<std::string>& host_name);

// One line of an SMTP reply: its code, and whether more lines follow
// ("250-...").
struct SmtpReplyLine {
    std::uint16_t code = 0;
    bool continued = false;
};
// Reads a reply line: "NNN" alone is a final reply; otherwise the line needs
// four bytes or more ("malformed SMTP reply: '{line}'") and a code of three
// ASCII digits ("malformed SMTP status code in '{line}'"; "+99" is no code).
SmtpReplyLine parse_smtp_reply_line(std::string_view line);

// Reads one SMTP reply (its continuation lines "NNN-" included) and checks
// its code. A different code fails with "SMTP server rejected {step} (got
// {code}, expected {expected})"; a read error ("reading from socket: ..."),
// a malformed line or a reply over 131,074 bytes fails with "SMTP {step}: " before
// the error's whole chain, so the step shows wherever the error does.
void read_smtp_reply(net::Connection& connection, int expected, std::string_view step);

// Puts TLS on a connected stream (replacing it); the product's does the
// handshake with the SMTP host, tests may keep the stream as it is.
using SmtpStartTls = std::function<void(net::Connection&)>;

// The SMTP dialogue on a connected stream, from the greeting to QUIT, with
// `ehlo_text` (no line end) and `data` (as `encode_smtp_data` gives it).
// With `tls_first` TLS starts before the greeting; otherwise after
// STARTTLS, before the second EHLO. AUTH LOGIN only when a user is set.
// Errors: those of `read_smtp_reply`, and "SMTP {step}: " before a write
// error. Closes the connection after QUIT.
void smtp_dialogue(net::Connection& connection, const EmailNotificationConfig& settings, std::string_view ehlo_text,
                   std::string_view data, bool tls_first, const SmtpStartTls& start_tls);

// The longest address SMTP carries (a path of 256 bytes with its angle
// brackets); it also keeps every address within one header line.
inline constexpr std::size_t kMaxEmailAddress = 254;

// Refuses settings that would inject commands or headers or cannot be
// written into a header line: a line break in the sender, a recipient or
// the API key, a sender or recipient longer than an address can be (the
// values are never shown).
void check_email_header_values(const EmailNotificationConfig& settings);

// Sends the message to the settings' recipients by the settings' provider
// ("smtp" or empty, or "resend"). Unusable settings fail before any
// connection: an unknown provider, an empty SMTP host or API key, and a
// line break in the sender, a recipient or the API key.
void send_email(const EmailNotificationConfig& settings, std::string_view subject, std::string_view body,
                const std::vector<EmailAttachment>& attachments, const EmailDeliveryOptions& options = {});

// The HTTP e-mail service's request body: {"from","to","subject","text"}
// and, with attachments, "attachments" of {"filename","content" (base64)}.
std::string http_email_body(const EmailNotificationConfig& settings, std::string_view subject,
                            std::string_view body, const std::vector<EmailAttachment>& attachments);

}  // namespace tw
