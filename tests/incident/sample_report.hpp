// A report with every section filled (candidates, a non-finite score,
// texts with quotes, control characters and non-ASCII letters, related
// entries with and without their optional members), shared by the tests
// of the JSON document and the HTML page.
#pragma once

#include <chrono>
#include <limits>

#include "report/incident_report.hpp"

namespace tw {

using namespace std::chrono;

// Builds a UtcTime on one fixed calendar day from a time of day and an optional sub-second part,
// so the report's times line up with the dates expected in the rendered texts.
inline UtcTime at(hours h, minutes m, seconds s, nanoseconds frac = nanoseconds(0)) {
    return sys_days(2026y / 3 / 1) + h + m + s + frac;
}

// Edge cases sit among ordinary values. The end time carries 120 ms beyond the 70-second duration.
// Timeline times carry microsecond and 100-nanosecond fractions. The second candidate has no
// reasons and the third has a NaN score. Related entries come with all optional members set and
// with none set. The 87.6% confidence lets rendering tests check rounding.
inline IncidentReport full_report() {
    IncidentReport r;
    r.incident_id = "INC-2026-000013";
    r.server_name = "web01";
    r.operating_system = "Windows Server 2022 Datacenter (20348)";
    r.environment = "production";
    r.incident_type = IncidentType::Cpu;
    r.severity = IncidentStatus::Critical;
    r.start_time = at(10h, 0min, 0s);
    r.end_time = at(10h, 1min, 10s, 120ms);
    r.duration_seconds = 70;
    r.root_cause.probable_cause = "sqlservr.exe";
    r.root_cause.category = RootCauseCategory::Process;
    r.root_cause.confidence_percent = 87.6f;
    r.root_cause.evidence_quality = EvidenceQuality::High;
    r.root_cause.candidates_considered = {
        {"sqlservr.exe",
         RootCauseCategory::Process,
         87.6f,
         {"sqlservr.exe activity averaged 91.0 during the incident window versus 12.5 beforehand.",
          "sqlservr.exe was the top consumer in 5 of 6 samples."}},
        {"Spooler", RootCauseCategory::Service, 72.5f, {}},
        {"other",
         RootCauseCategory::OperatingSystem,
         std::numeric_limits<float>::quiet_NaN(),
         {"no samples"}},
    };
    // The second evidence text holds quotes, backslashes, a newline, control bytes and a multibyte
    // UTF-8 letter, to exercise escaping in both output formats.
    r.evidence = {{"CPU stayed at or above 95.0% for 70 seconds."},
                  {"path \"C:\\Temp\\caf\xC3\xA9\"\nnext line\x01 del\x7F"}};
    r.timeline = {{at(9h, 58min, 10s, 250us), "Server normal"},
                  {at(10h, 0min, 0s, 123456700ns), "CPU crossed its critical threshold"}};
    r.impact.affected_resources = {"CPU"};
    r.impact.potential_downtime = "No downtime confirmed; performance degradation only.";
    r.impact.performance_impact =
        "Server experienced a CPU incident lasting approximately 70 seconds.";
    r.recommendations.recommended_investigation = {
        "Review sqlservr.exe activity around 2026-03-01 10:00:00 UTC."};
    r.recommendations.recommended_corrective_action = {
        "No automatic remediation was taken; investigate manually before making changes.",
        "Check scheduled jobs."};
    r.related_activity = {
        {at(10h, 1min, 35s, 123456us), 17, "service.stopped", "CORP\\alice", "s-42",
         "Service Spooler stopped", 95},
        {at(9h, 58min, 25s), std::nullopt, "file.modified", std::nullopt, std::nullopt,
         "C:\\app\\config.ini modified", -95},
    };
    // Generated after the end time, as a finished report would be.
    r.generated_at = at(10h, 1min, 10s, 500ms);
    return r;
}

}  // namespace tw
