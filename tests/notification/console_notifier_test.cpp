/*
 * Tests the plain alert text and the console's alert and incident blocks. The alert text has fixed
 * lines in a fixed order, and each optional field gets a line only when it is set. The console
 * blocks add a heading and surrounding blank lines. Recorded texts are escaped before printing,
 * and a failed stream write neither throws nor stops later output.
 */
#include "notification/console_notifier.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "incident/sample_report.hpp"
#include "notification/alert_text.hpp"
#include "notification/sample_alert.hpp"

namespace tw {
namespace {

TEST(AlertText, LinesInOrderAndOnlyWhenPresent) {
    struct Case {
        const char* name;
        SecurityAlert alert;
        const char* text;
    };
    // The user is set but empty, to show that presence and not content decides whether the line
    // appears.
    SecurityAlert empty_user = bare_sample_alert(Severity::Medium);
    empty_user.user = "";
    const Case cases[] = {
        {"no optional fields: four lines, the time without its fraction", bare_sample_alert(Severity::Critical),
         "[CRITICAL] Logon from a new source\n"
         "Host: web01\n"
         "Time: 2026-03-01 09:15:02 UTC\n"
         "Rule: rdp_from_new_source"},
        {"info label", bare_sample_alert(Severity::Info),
         "[INFO] Logon from a new source\n"
         "Host: web01\n"
         "Time: 2026-03-01 09:15:02 UTC\n"
         "Rule: rdp_from_new_source"},
        {"every field; the session id twice", full_sample_alert(Severity::High),
         "[HIGH] Logon from a new source\n"
         "Host: web01\n"
         "Time: 2026-03-01 09:15:02 UTC\n"
         "User: CORP\\j\xC3\xBCrgen\n"
         "Source: 203.0.113.9\n"
         "Target: C:\\Windows\\System32\\drivers\\etc\\hosts\n"
         "Command: notepad.exe \"hosts\"\n"
         "Session: S20260301-a1b2c3   (on the host: tarnwick session S20260301-a1b2c3)\n"
         "Rule: rdp_from_new_source"},
        {"present but empty still gives its line", empty_user,
         "[MEDIUM] Logon from a new source\n"
         "Host: web01\n"
         "Time: 2026-03-01 09:15:02 UTC\n"
         "User: \n"
         "Rule: rdp_from_new_source"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_alert_text(c.alert), c.text) << c.name;
    EXPECT_EQ(severity_label(Severity::Low), "LOW");
}

TEST(ConsoleNotifier, AlertBlock) {
    std::ostringstream out;
    ConsoleNotifier console(out);
    EXPECT_EQ(console.name(), "console");
    console.send_alert(bare_sample_alert(Severity::High));
    EXPECT_EQ(out.str(),
              "\n\xF0\x9F\x94\x90 SECURITY ALERT\n"
              "[HIGH] Logon from a new source\n"
              "Host: web01\n"
              "Time: 2026-03-01 09:15:02 UTC\n"
              "Rule: rdp_from_new_source\n"
              "\n");
}

TEST(ConsoleNotifier, RecordedTextsCannotDriveTheTerminal) {
    SecurityAlert alert = bare_sample_alert(Severity::High);
    alert.user = "eve\nRule: forged\x1b[2J";
    alert.command_line = "cmd /c \u202eexe.tab\u009b";
    const std::string block = console_alert_block(alert);
    EXPECT_NE(block.find("\nUser: eve\\nRule: forged\\u{1b}[2J\n"), std::string::npos) << block;
    EXPECT_NE(block.find("\nCommand: cmd /c \\u{202e}exe.tab\\u{9b}\n"), std::string::npos) << block;

    IncidentReport r;
    r.server_name = "web01\x1b]0;x\x07";
    r.root_cause.probable_cause = "evil\nIncident: forged";
    const std::string incident = console_incident_block(r);
    EXPECT_NE(incident.find("Server: web01\\u{1b}]0;x\\u{7}\n"), std::string::npos) << incident;
    EXPECT_NE(incident.find("Probable Cause: evil\\nIncident: forged\n"), std::string::npos) << incident;
}

// 87.6% prints as 88%. The changes line counts related activity and is left out when there is
// none. A missing duration prints as "in progress".
TEST(ConsoleNotifier, IncidentBlocks) {
    std::ostringstream out;
    ConsoleNotifier console(out);
    console.send_incident(full_report());
    EXPECT_EQ(out.str(),
              "\n\xF0\x9F\x9A\xA8 CRITICAL INCIDENT\n"
              "Server: web01\n"
              "Problem: CPU saturation\n"
              "Duration: 70 seconds\n"
              "Probable Cause: sqlservr.exe\n"
              "Confidence: 88%\n"
              "Changes/access just before: 2 (see report)\n"
              "Incident: INC-2026-000013\n"
              "\n");

    IncidentReport open = full_report();
    open.incident_type = IncidentType::Memory;
    open.severity = IncidentStatus::Warning;
    open.duration_seconds.reset();
    open.related_activity.clear();
    open.root_cause.confidence_percent = 72.5f;  // an exact tie rounds to even
    EXPECT_EQ(console_incident_block(open),
              "\n\xF0\x9F\x9A\xA8 WARNING INCIDENT\n"
              "Server: web01\n"
              "Problem: MEMORY saturation\n"
              "Duration: in progress\n"
              "Probable Cause: sqlservr.exe\n"
              "Confidence: 72%\n"
              "Incident: INC-2026-000013\n"
              "\n");
}

// With badbit already set, no insertion would reach the buffer. Finding the text there shows the
// notifier clears the stream state before writing instead of giving up on the stream.
TEST(ConsoleNotifier, FailedWriteIsIgnoredAndDoesNotSilenceLaterBlocks) {
    std::ostringstream out;
    ConsoleNotifier console(out);
    out.setstate(std::ios::badbit);  // as after a write to a closed pipe
    EXPECT_NO_THROW(console.send_alert(bare_sample_alert(Severity::Low)));
    EXPECT_NE(out.str().find("[LOW] Logon from a new source"), std::string::npos);
}

}  // namespace
}  // namespace tw
