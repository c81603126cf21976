/*
 * Checks render_incident_json and the formatting helpers beside it. Most tests build an
 * IncidentReport, either the fully populated one from full_report or a nearly empty one, and
 * render it. They then compare the text with a golden fixture or search it for exact key,
 * indentation and line-break fragments. Most also parse the text back with nlohmann to prove it is
 * valid JSON that keeps its texts. The remaining cases pin json_float32 output, the digits shown
 * for fractional seconds, replacement of invalid UTF-8, and the difference between enum names and
 * labels, including how fmt prints the labels.
 */
#include "incident/incident_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "test_support.hpp"

namespace tw {
namespace {

using namespace std::chrono;

// Builds a UtcTime on one fixed day from hours, minutes, seconds and an optional fraction, so
// every timestamp in the golden fixture can be reproduced; at(10h, 1min, 10s, 120ms) is
// 10:01:10.120 on that day.
UtcTime at(hours h, minutes m, seconds s, nanoseconds frac = nanoseconds(0)) {
    return sys_days(2026y / 3 / 1) + h + m + s + frac;
}

// Fills every field, including content the golden fixture must reflect exactly: a NaN candidate
// score, a candidate with no evidence lines, escapes and control bytes in evidence text,
// timestamps with milli-, micro- and 100-nanosecond fractions, and related items with and without
// their optional values.
IncidentReport full_report() {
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
    // The third candidate's NaN score has no JSON number form; the first test checks after parsing
    // that it comes out as null.
    r.root_cause.candidates_considered = {
        {"sqlservr.exe",
         RootCauseCategory::Process,
         87.6f,
         {"sqlservr.exe activity averaged 91.0 during the incident window versus 12.5 beforehand.",
          "sqlservr.exe was the top consumer in 5 of 6 samples."}},
        {"Spooler", RootCauseCategory::Service, 72.5f, {}},
        {"other", RootCauseCategory::OperatingSystem, std::numeric_limits<float>::quiet_NaN(),
         {"no samples"}},
    };
    // The second evidence text mixes an escaped quote, backslashes, multi-byte UTF-8, a newline, a
    // 0x01 control byte and 0x7F. The parse-back check in the first test proves the renderer
    // escapes these so the text survives byte for byte.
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
    // The first related item carries every optional value and a positive offset. The second leaves
    // three fields as nullopt and has offset -95, which AbsentValuesAreNullOrLeftOut uses to check
    // which keys disappear.
    r.related_activity = {
        {at(10h, 1min, 35s, 123456us), 17, "service.stopped", "CORP\\alice", "s-42",
         "Service Spooler stopped", 95},
        {at(9h, 58min, 25s), std::nullopt, "file.modified", std::nullopt, std::nullopt,
         "C:\\app\\config.ini modified", -95},
    };
    r.generated_at = at(10h, 1min, 10s, 500ms);
    return r;
}

TEST(IncidentJson, FullReportMatchesGoldenDocument) {
    // The comparison is exact byte equality, so any change in key order, indentation, spacing or
    // number form also needs the fixture file edited.
    std::string golden = read_file(std::string(TARNWICK_TEST_FIXTURES) + "/incident/full_report.json");
    std::string json = render_incident_json(full_report());
    EXPECT_EQ(json, golden);
    // The document reads back as valid JSON with the same texts.
    auto parsed = nlohmann::ordered_json::parse(json);
    EXPECT_EQ(parsed["evidence"][1]["description"], "path \"C:\\Temp\\caf\xC3\xA9\"\nnext line\x01 del\x7F");
    EXPECT_TRUE(parsed["root_cause"]["candidates_considered"][2]["score"].is_null());
}

// Shows two policies for absent values: top-level optionals and reason_if_unknown are written as
// null, while the optional fields of a related item are left out entirely.
TEST(IncidentJson, AbsentValuesAreNullOrLeftOut) {
    IncidentReport r = full_report();
    r.end_time.reset();
    r.duration_seconds.reset();
    r.root_cause.reason_if_unknown.reset();
    r.root_cause.candidates_considered.clear();
    std::string json = render_incident_json(r);
    // The search strings include the newline and two-space indent, so they also pin that end_time
    // and duration_seconds are adjacent top-level keys.
    EXPECT_NE(json.find("\n  \"end_time\": null,\n  \"duration_seconds\": null,\n"), std::string::npos);
    // The four-space indent places these keys inside root_cause; a cleared candidate list renders
    // as [] on one line and is the object's last key.
    EXPECT_NE(json.find("\"reason_if_unknown\": null,\n    \"candidates_considered\": []\n  },"),
              std::string::npos);

    r.root_cause.reason_if_unknown = "Unknown \xE2\x80\x94 no single process";
    json = render_incident_json(r);
    EXPECT_NE(json.find("\"reason_if_unknown\": \"Unknown \xE2\x80\x94 no single process\","),
              std::string::npos);

    // A related item without optional values has exactly these keys, in order.
    auto parsed = nlohmann::ordered_json::parse(json);
    std::vector<std::string> keys;
    // ordered_json keeps keys in document order, so the collected list reflects the renderer's
    // order rather than an alphabetical one.
    for (auto& [k, v] : parsed["related_activity"][1].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"ts", "action", "summary", "offset_seconds"}));
    EXPECT_EQ(parsed["related_activity"][1]["offset_seconds"], -95);
}

// A default report with only its id set: the text must start with '{' and end with '}' with no
// trailing newline, and every empty list renders as [].
TEST(IncidentJson, EmptyListsAndNoTrailingNewline) {
    IncidentReport r;
    r.incident_id = "INC-2026-000001";
    std::string json = render_incident_json(r);
    EXPECT_EQ(json.front(), '{');
    EXPECT_EQ(json.back(), '}');
    EXPECT_NE(json.find("\n  \"evidence\": [],\n  \"timeline\": [],\n"), std::string::npos);
    EXPECT_NE(json.find("\n  \"related_activity\": [],\n"), std::string::npos);
    EXPECT_TRUE(nlohmann::json::accept(json));
}

TEST(IncidentJson, Float32Forms) {
    struct Case {
        float value;
        const char* text;
    };
    // Integral values keep a ".0" and non-finite values become null. 87.6f widened to double
    // prints with many more digits, so the helper must format the float itself; 1/3 needs eight
    // significant digits to read back as the same float.
    const Case cases[] = {
        {80.0f, "80.0"},
        {72.5f, "72.5"},
        {0.0f, "0.0"},
        {100.0f, "100.0"},
        {87.6f, "87.6"},  // shortest form of the float, not its widened double
        {1.0f / 3.0f, "0.33333334"},
        {-2.0f, "-2.0"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_float32(c.value), c.text) << c.text;
    // The largest float still gets its point.
    std::string max = json_float32(std::numeric_limits<float>::max());
    EXPECT_EQ(max.substr(max.size() - 2), ".0");
    EXPECT_EQ(std::stof(max), std::numeric_limits<float>::max());
}

// The expected texts show three digits for 120 ms (the trailing zero kept), nine digits for
// 123456700 ns, and no fraction at all for a whole second.
TEST(IncidentJson, TimeFractionDigits) {
    IncidentReport r;
    r.start_time = at(14h, 5min, 9s, 120ms);
    r.generated_at = at(14h, 5min, 9s);
    r.timeline = {{at(14h, 5min, 9s, 123456700ns), "t"}};
    std::string json = render_incident_json(r);
    EXPECT_NE(json.find("\"start_time\": \"2026-03-01T14:05:09.120Z\""), std::string::npos);
    EXPECT_NE(json.find("\"timestamp\": \"2026-03-01T14:05:09.123456700Z\""), std::string::npos);
    // generated_at is the last key, followed directly by the closing brace.
    EXPECT_NE(json.find("\"generated_at\": \"2026-03-01T14:05:09Z\"\n}"), std::string::npos);
}

// Plain nlohmann::json::parse throws on invalid UTF-8, so parsing at all shows the renderer
// replaced the bad bytes. Each of the two invalid bytes becomes its own copy of the same
// three-byte sequence.
TEST(IncidentJson, InvalidUtf8KeepsTheDocumentValid) {
    IncidentReport r;
    r.root_cause.probable_cause = "bad\xFF\xFEname.exe";  // process names come from the host
    auto parsed = nlohmann::json::parse(render_incident_json(r));
    EXPECT_EQ(parsed["root_cause"]["probable_cause"], "bad\xEF\xBF\xBD\xEF\xBF\xBDname.exe");
}

TEST(IncidentJson, EnumNamesAndLabels) {
    IncidentReport r;
    r.incident_type = IncidentType::Disk;
    r.severity = IncidentStatus::Critical;
    std::string json = render_incident_json(r);
    EXPECT_NE(json.find("\"incident_type\": \"Disk\",\n  \"severity\": \"Critical\","),
              std::string::npos);
    EXPECT_EQ(incident_resource_label(IncidentType::Disk), "DISK");
    EXPECT_EQ(incident_status_label(IncidentStatus::Critical), "CRITICAL");
    // Names (as written in the JSON) keep the enum's word form, while labels are upper case with
    // underscores between words.
    EXPECT_EQ(root_cause_category_name(RootCauseCategory::ExternalDependency), "ExternalDependency");
    EXPECT_EQ(root_cause_category_label(RootCauseCategory::ExternalDependency), "EXTERNAL_DEPENDENCY");
    EXPECT_EQ(root_cause_category_label(RootCauseCategory::OperatingSystem), "OPERATING_SYSTEM");
    EXPECT_EQ(evidence_quality_label(EvidenceQuality::Medium), "MEDIUM");
    // Formatted for people: the label, never padded by a requested width.
    EXPECT_EQ(fmt::format("[{:>10}] {}", IncidentType::Cpu, RootCauseCategory::Unknown),
              "[CPU] UNKNOWN");
}

}  // namespace
}  // namespace tw
