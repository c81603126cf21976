/*
 * Checks the email notifier from its text builders out to a live SMTP exchange. Subject and body
 * helpers are compared with exact strings built from the shared sample alert and full report,
 * covering how long titles are cut and how many related-activity lines fit. The attachment helper
 * is checked against the HTML and JSON renderers, so the mail carries the same report bytes. The
 * notifier itself is then driven twice: once disabled against a port with no listener, and once
 * over TLS to a local aiosmtpd server whose captured message is compared part by part with the
 * attachments.
 */
#include "notification/email/email_notifier.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "incident/sample_report.hpp"
#include "loopback_socket.hpp"
#include "notification/email/aiosmtpd_server.hpp"
#include "notification/net/loopback_peer.hpp"
#include "notification/sample_alert.hpp"
#include "report/incident_html.hpp"
#include "report/incident_json.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

// Each case pairs a title with the text expected after the dash. A title of exactly 120 bytes is
// kept whole, while a longer title keeps at most 120 bytes and states how many bytes were dropped:
// for 200 bytes, 120 are kept and 80 reported.
TEST(EmailNotifier, AlertSubjectCutsLongTitlesOnACharacterBoundary) {
    struct Case {
        std::string title;
        std::string subject_title;
    };
    // A two-byte UTF-8 character placed at bytes 120 and 121 of the third title. Cutting at 120
    // would split it, so only 119 bytes are kept and 200 - 119 = 81 are reported as truncated.
    const std::string two_byte = "\xC3\xA9";
    const std::vector<Case> cases = {
        {std::string(120, 't'), std::string(120, 't')},
        {std::string(200, 't'), std::string(120, 't') + "\u2026[truncated 80 bytes]"},
        {std::string(119, 't') + two_byte + std::string(79, 't'), std::string(119, 't') + "\u2026[truncated 81 bytes]"},
    };
    for (const auto& c : cases) {
        SecurityAlert a = bare_sample_alert();
        a.title = c.title;
        EXPECT_EQ(alert_email_subject(a), "[Tarnwick] HIGH security alert on web01 \u2014 " + c.subject_title);
    }
    // The body is a fixed heading followed by severity and title, host, time and rule, each on its
    // own line.
    EXPECT_EQ(alert_email_body(bare_sample_alert()),
              "Tarnwick security alert\n\n[HIGH] Logon from a new source\nHost: web01\n"
              "Time: 2026-03-01 09:15:02 UTC\nRule: rdp_from_new_source\n");
}

TEST(EmailNotifier, IncidentMailSummarisesTheReport) {
    const IncidentReport report = full_report();
    EXPECT_EQ(incident_email_subject(report), "[Tarnwick] CRITICAL INCIDENT on web01 \u2014 CPU");
    // With the flag true, the body names both attachments. Related activity appears as time and
    // summary lines in the order the report holds them.
    EXPECT_EQ(incident_email_body(report, true),
              "Tarnwick automated incident report\n\n"
              "Server: web01\nIncident: INC-2026-000013\nSeverity: CRITICAL\nDuration: 70s\n\n"
              "Probable cause: sqlservr.exe\nConfidence: 88%\nEvidence quality: HIGH\n\n"
              "Changes and access in the lead-up to this incident:\n"
              "  10:01:35  Service Spooler stopped\n"
              "  09:58:25  C:\\app\\config.ini modified\n\n"
              "Attached: INC-2026-000013.html (interactive report) and INC-2026-000013.json (raw telemetry).\n"
              "Full JSON/HTML report is also saved on the agent host under the configured\n"
              "storage directory (incidents/INC-2026-000013.json, reports/INC-2026-000013.html).\n");

    // Without related activity the lead-up section disappears entirely, and an unset duration
    // prints as in progress. With the flag false, the attachment line is dropped and the storage
    // note is reworded.
    IncidentReport quiet = report;
    quiet.related_activity.clear();
    quiet.duration_seconds.reset();
    EXPECT_THAT(incident_email_body(quiet, false),
                testing::EndsWith("Duration: in progress\n\n"
                                  "Probable cause: sqlservr.exe\nConfidence: 88%\nEvidence quality: HIGH\n\n"
                                  "Full JSON/HTML report is on the agent host under the configured\n"
                                  "storage directory (incidents/INC-2026-000013.json, reports/INC-2026-000013.html).\n"));

    // Forty activity entries one second apart test the cap. Only entries 0 to 14 are printed, so
    // the list ends at 09:30:14 and runs straight into the attachment line.
    IncidentReport busy = report;
    busy.related_activity.clear();
    for (int i = 0; i < 40; ++i)
        busy.related_activity.push_back({.ts = at(9h, 30min, std::chrono::seconds(i)),
                                         .summary = "change " + std::to_string(i)});
    const std::string body = incident_email_body(busy, true);
    EXPECT_THAT(body, HasSubstr("  09:30:00  change 0\n"));
    EXPECT_THAT(body, HasSubstr("  09:30:14  change 14\n\nAttached: "));
    EXPECT_THAT(body, testing::Not(HasSubstr("change 15")));
}

TEST(EmailNotifier, AttachmentsAreBuiltFromTheReportInMemory) {
    const IncidentReport report = full_report();
    // Attachments come back in a fixed order, HTML first and JSON second. Each is named after the
    // incident id and holds exactly what the renderers produce.
    const auto attachments = incident_attachments(report);
    ASSERT_EQ(attachments.size(), 2u);
    EXPECT_EQ(attachments[0].filename, "INC-2026-000013.html");
    EXPECT_EQ(attachments[0].content_type, "text/html; charset=utf-8");
    EXPECT_EQ(attachments[0].content, render_incident_html(report));
    EXPECT_EQ(attachments[1].filename, "INC-2026-000013.json");
    EXPECT_EQ(attachments[1].content_type, "application/json");
    EXPECT_EQ(attachments[1].content, render_incident_json(report));
}

TEST(EmailNotifier, DisabledSendsNothing) {
    EmailNotificationConfig settings;
    settings.enabled = false;
    settings.smtp_host = "127.0.0.1";
    // Nothing listens on this free port, so the throw once the notifier is enabled shows that the
    // disabled notifier never tried to connect.
    settings.smtp_port = free_loopback_port();
    EmailNotifier notifier(settings);
    EXPECT_EQ(notifier.name(), "email");
    EXPECT_NO_THROW(notifier.send_alert(bare_sample_alert()));
    EXPECT_NO_THROW(notifier.send_incident(full_report()));
    settings.enabled = true;
    EXPECT_THROW(EmailNotifier(settings).send_alert(bare_sample_alert()), std::exception);
}

TEST(EmailNotifier, IncidentWithReportsArrivesAtARealServer) {
    // Skips rather than fails where the Python SMTP server is missing.
    if (!AiosmtpdServer::available()) GTEST_SKIP() << "python3-aiosmtpd is not installed";
    TestPki pki;
    AiosmtpdServer server({.tls = pki.server(loopback_names())});
    EmailNotificationConfig settings;
    settings.enabled = true;
    settings.smtp_host = "localhost";
    settings.smtp_port = server.port();
    settings.from_address = "tarnwick@corp.example";
    settings.to_addresses = {"ops@corp.example"};
    EmailDeliveryOptions options;
    // Trusting only the test authority lets the client verify the server certificate issued for
    // the loopback names.
    options.net.trust = pki.anchors();
    EmailNotifier(settings, options).send_incident(full_report());
    const auto messages = server.messages();
    ASSERT_EQ(messages.size(), 1u);
    // The captured message holds the text body as its first part, followed by one part per
    // attachment in the same order as incident_attachments returns them.
    const auto& parts = messages[0]["parts"];
    const auto attachments = incident_attachments(full_report());
    ASSERT_EQ(parts.size(), 1 + attachments.size());
    EXPECT_THAT(parts[0]["content"].get<std::string>(), testing::StartsWith("Tarnwick automated incident report"));
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        EXPECT_EQ(parts[i + 1]["filename"], attachments[i].filename);
        EXPECT_EQ(parts[i + 1]["content"], attachments[i].content);
    }
}

}  // namespace
}  // namespace tw
