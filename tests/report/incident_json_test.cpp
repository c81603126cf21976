/*
 * Tests the JSON incident document: the full sample against a golden file, null or missing keys
 * for absent values, the shortest forms of float values, the digits of time fractions, replacement
 * of invalid UTF-8, and the names and labels of enums. Most checks search the rendered text for
 * exact key order and two-space indentation, and the document is parsed back where only values
 * matter.
 */
#include "report/incident_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "incident/sample_report.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

using namespace std::chrono;

TEST(IncidentJson, FullReportMatchesGoldenDocument) {
    std::string golden = read_file(std::string(TARNWICK_TEST_FIXTURES) + "/incident/full_report.json");
    std::string json = render_incident_json(full_report());
    EXPECT_EQ(json, golden);
    // The document reads back as valid JSON with the same texts.
    auto parsed = nlohmann::ordered_json::parse(json);
    // Quotes, backslashes, a newline, a control byte and DEL all survive escaping and read back
    // unchanged.
    EXPECT_EQ(parsed["evidence"][1]["description"], "path \"C:\\Temp\\caf\xC3\xA9\"\nnext line\x01 del\x7F");
    EXPECT_TRUE(parsed["root_cause"]["candidates_considered"][2]["score"].is_null());
}

TEST(IncidentJson, AbsentValuesAreNullOrLeftOut) {
    IncidentReport r = full_report();
    r.end_time.reset();
    r.duration_seconds.reset();
    r.root_cause.reason_if_unknown.reset();
    r.root_cause.candidates_considered.clear();
    std::string json = render_incident_json(r);
    // Absent optional values at the top level stay as keys whose value is null.
    EXPECT_NE(json.find("\n  \"end_time\": null,\n  \"duration_seconds\": null,\n"), std::string::npos);
    EXPECT_NE(json.find("\"reason_if_unknown\": null,\n    \"candidates_considered\": []\n  },"),
              std::string::npos);

    r.root_cause.reason_if_unknown = "Unknown \xE2\x80\x94 no single process";
    json = render_incident_json(r);
    EXPECT_NE(json.find("\"reason_if_unknown\": \"Unknown \xE2\x80\x94 no single process\","),
              std::string::npos);

    // A related item without optional values has exactly these keys, in order.
    auto parsed = nlohmann::ordered_json::parse(json);
    std::vector<std::string> keys;
    for (auto& [k, v] : parsed["related_activity"][1].items()) keys.push_back(k);
    // Inside a related item, absent optional values drop their keys instead of becoming null, and
    // the offset stays a signed integer.
    EXPECT_EQ(keys, (std::vector<std::string>{"ts", "action", "summary", "offset_seconds"}));
    EXPECT_EQ(parsed["related_activity"][1]["offset_seconds"], -95);
}

TEST(IncidentJson, EmptyListsAndNoTrailingNewline) {
    // A default report with only an id still gives every list as [] on one line.
    IncidentReport r;
    r.incident_id = "INC-2026-000001";
    std::string json = render_incident_json(r);
    EXPECT_EQ(json.front(), '{');
    // The document ends at its closing brace, with no newline after it.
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
    // Reading the text back gives exactly the largest float, so no digit is lost.
    EXPECT_EQ(std::stof(max), std::numeric_limits<float>::max());
}

TEST(IncidentJson, TimeFractionDigits) {
    IncidentReport r;
    r.start_time = at(14h, 5min, 9s, 120ms);
    r.generated_at = at(14h, 5min, 9s);
    r.timeline = {{at(14h, 5min, 9s, 123456700ns), "t"}};
    std::string json = render_incident_json(r);
    // Whole milliseconds keep three fraction digits (.120), the nanosecond value keeps nine
    // (.123456700), and a whole second gets no fraction.
    EXPECT_NE(json.find("\"start_time\": \"2026-03-01T14:05:09.120Z\""), std::string::npos);
    EXPECT_NE(json.find("\"timestamp\": \"2026-03-01T14:05:09.123456700Z\""), std::string::npos);
    EXPECT_NE(json.find("\"generated_at\": \"2026-03-01T14:05:09Z\"\n}"), std::string::npos);
}

TEST(IncidentJson, InvalidUtf8KeepsTheDocumentValid) {
    IncidentReport r;
    r.root_cause.probable_cause = "bad\xFF\xFEname.exe";  // process names come from the host
    auto parsed = nlohmann::json::parse(render_incident_json(r));
    // Each invalid byte becomes U+FFFD in UTF-8, so the two bad bytes give two replacement
    // characters.
    EXPECT_EQ(parsed["root_cause"]["probable_cause"], "bad\xEF\xBF\xBD\xEF\xBF\xBDname.exe");
}

TEST(IncidentJson, EnumNamesAndLabels) {
    IncidentReport r;
    r.incident_type = IncidentType::Disk;
    r.severity = IncidentStatus::Critical;
    std::string json = render_incident_json(r);
    // The document uses the enum names, while the labels are upper case with words split by
    // underscores.
    EXPECT_NE(json.find("\"incident_type\": \"Disk\",\n  \"severity\": \"Critical\","),
              std::string::npos);
    EXPECT_EQ(incident_resource_label(IncidentType::Disk), "DISK");
    EXPECT_EQ(incident_status_label(IncidentStatus::Critical), "CRITICAL");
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
