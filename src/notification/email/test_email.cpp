/*
 * Runs the e-mail test: prints the configured settings, checks that e-mail is enabled and has
 * recipients, sends one test message through send_email with the given delivery options, and
 * prints a success line. Failed checks throw Error, and a delivery failure leaves through
 * send_email, so the success line is printed only after a send returns.
 */
#include "notification/email/test_email.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/path_text.hpp"
#include "util/display_text.hpp"
#include "util/error.hpp"

namespace tw {

// Quotes and backslashes are escaped with a backslash first, so a"b\c becomes a\"b\\c, and the
// result then goes through escape_for_display before it is quoted; an empty list prints as [].
std::string quoted_address_list(const std::vector<std::string>& addresses) {
    std::string out = "[";
    for (const auto& address : addresses) {
        // A size above 1 means an entry has already been written.
        if (out.size() > 1) out += ", ";
        std::string quoted;
        for (char c : address) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        out += '"' + escape_for_display(quoted) + '"';
    }
    return out + "]";
}

void run_test_email(const Config& config, const std::filesystem::path& config_path, std::ostream& out,
                    const EmailDeliveryOptions& options) {
    const EmailNotificationConfig& configured = config.notification.email;
    // The values are printed as configured, before normalising and before any check, so they are
    // shown even when the test fails.
    out << "Testing email notification configuration...\n"
        << fmt::format("Configuration: {}\n", platform::utf8_from_path(config_path))
        << fmt::format("Provider: {}\n", configured.provider)
        << fmt::format("Host:     {}:{}\n", configured.smtp_host, configured.smtp_port)
        << fmt::format("From:     {}\n", configured.from_address)
        << fmt::format("To:       {}\n", quoted_address_list(configured.to_addresses));
    // Flushing shows the report before the send, which may block or throw.
    out.flush();

    EmailNotificationConfig settings = configured;
    // The checks run on a normalised copy, so the recipient list tested is the one delivery
    // receives.
    settings.normalize_to_addresses();
    if (!settings.enabled)
        throw Error(
            "notification.email is disabled (enabled = false in config). Set [notification.email] enabled = "
            "true in your tarnwick.toml");
    if (settings.to_addresses.empty()) throw Error("notification.email.to_addresses list is empty");

    // When no host name can be read, "server" is used in both subject and body.
    const std::string host = delivery_host_name(options).value_or("server");
    const std::string subject = fmt::format("[Tarnwick] Test Notification from {}", host);
    // The timestamp comes from options.clock, so a fixed clock gives a fixed body.
    const std::string body = fmt::format(
        "This is a test notification from Tarnwick Server Brennock running on {}.\n\nTimestamp: {}\n"
        "Provider: {}\nFrom: {}\nRecipients: {}\n\nYour email alerting configuration is functional and ready "
        "for production security telemetry.",
        host, rfc5322_date(options.clock->now_utc()), settings.provider, settings.from_address,
        fmt::join(settings.to_addresses, ", "));
    send_email(settings, subject, body, {}, options);
    out << fmt::format("\nSUCCESS: Successfully sent test email to {}\n",
                       quoted_address_list(settings.to_addresses));
}

}  // namespace tw
