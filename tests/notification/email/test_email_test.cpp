/*
 * Drives the test-email command. run_test_email prints the effective settings to the given stream,
 * checks them, and only then sends one message. The checks are exercised through configurations
 * that fail before any connection, where the printed output must still be exactly the six settings
 * lines. A local aiosmtpd server over TLS, with a fixed clock and host name, receives the real
 * message so that recipients, subject and body can be compared exactly.
 */
#include "notification/email/test_email.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "notification/email/aiosmtpd_server.hpp"
#include "test_support.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

using namespace std::chrono;
using testing::HasSubstr;

// The printed settings block. The port is filled in by fmt at run time, and the To line shows the
// single raw configured entry rather than the split recipients.
const std::string kSettingsLines =
    "Testing email notification configuration...\n"
    "Configuration: /etc/tarnwick.toml\n"
    "Provider: smtp\n"
    "Host:     localhost:{}\n"
    "From:     tarnwick@corp.example\n"
    "To:       [\"a@corp.example, ,b@corp.example\"]\n";

// Builds a complete, enabled configuration. Its one recipient entry packs two addresses and a
// blank piece between commas, and its password and API key hold text that must not show up in the
// output.
Config email_config(std::uint16_t port) {
    Config c;
    auto& e = c.notification.email;
    e.enabled = true;
    e.smtp_host = "localhost";
    e.smtp_port = port;
    e.smtp_username = "";
    e.smtp_password = "pw-never-shown";
    e.resend_api_key = "re_never_shown";
    e.from_address = "tarnwick@corp.example";
    e.to_addresses = {"a@corp.example, ,b@corp.example"};
    return c;
}

// Returns the error text of the run, or an empty string when it succeeds.
std::string failure_of_run(const Config& config, std::ostream& out, const EmailDeliveryOptions& o = {}) {
    return failure_of([&] { run_test_email(config, "/etc/tarnwick.toml", out, o); });
}

TEST(TestEmail, PrintsTheSettingsThenChecksThem) {
    struct Case {
        std::string name;
        std::function<void(EmailNotificationConfig&)> change;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"disabled", [](auto& e) { e.enabled = false; },
         "notification.email is disabled (enabled = false in config). Set [notification.email] enabled = true in "
         "your tarnwick.toml"},
        {"no recipients", [](auto& e) { e.to_addresses = {" , "}; }, "notification.email.to_addresses list is empty"},
    };
    for (const auto& c : cases) {
        Config config = email_config(2525);
        c.change(config.notification.email);
        std::ostringstream out;
        EXPECT_EQ(failure_of_run(config, out), c.failure) << c.name;
        const std::string printed = out.str();
        EXPECT_THAT(printed, testing::StartsWith("Testing email notification configuration...\n")) << c.name;
        // Six newlines is exactly the settings block, so a failed check adds no further lines to
        // the stream.
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 6) << c.name;
    }
    // Quotes and backslashes are escaped, and a newline becomes a backslash-n sequence inside the
    // quoted list.
    EXPECT_EQ(quoted_address_list({"a\"b\\c", "x\ny"}), R"(["a\"b\\c", "x\ny"])");
}

TEST(TestEmail, SendsToTheNormalisedRecipients) {
    if (!AiosmtpdServer::available()) GTEST_SKIP() << "python3-aiosmtpd is not installed";
    TestPki pki;
    AiosmtpdServer server({.tls = pki.server(loopback_names())});
    EmailDeliveryOptions o;
    o.net.trust = pki.anchors();
    // A fixed host name and clock make the subject and the body's timestamp predictable.
    o.host_name = [] { return std::optional<std::string>("web01"); };
    o.clock = std::make_shared<FakeClock>(sys_days(2026y / 3 / 1) + 9h + 15min + 2s);
    std::ostringstream out;
    EXPECT_EQ(failure_of_run(email_config(server.port()), out, o), "");
    EXPECT_EQ(out.str(), fmt::format(fmt::runtime(kSettingsLines), server.port()) +
                             "\nSUCCESS: Successfully sent test email to [\"a@corp.example\", \"b@corp.example\"]\n");

    const auto messages = server.messages();
    ASSERT_EQ(messages.size(), 1u);
    // The single configured entry is split on commas and its blank piece dropped, leaving two
    // envelope recipients.
    EXPECT_EQ(messages[0]["rcpt_tos"], nlohmann::json({"a@corp.example", "b@corp.example"}));
    EXPECT_EQ(messages[0]["headers"]["Subject"], "[Tarnwick] Test Notification from web01");
    // The text part arrives with CRLF line endings.
    EXPECT_EQ(messages[0]["parts"][0]["content"],
              "This is a test notification from Tarnwick Server Brennock running on web01.\r\n\r\n"
              "Timestamp: Sun, 1 Mar 2026 09:15:02 +0000\r\nProvider: smtp\r\nFrom: tarnwick@corp.example\r\n"
              "Recipients: a@corp.example, b@corp.example\r\n\r\n"
              "Your email alerting configuration is functional and ready for production security telemetry.\r\n");
    EXPECT_THAT(out.str(), testing::Not(HasSubstr("never_shown")));
}

}  // namespace
}  // namespace tw
