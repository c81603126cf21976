/*
 * Tests for assemble_incident_report on hand-built open incidents. They check timeline labels and
 * offsets, end time, duration, severity, evidence, impact, recommendations, and the fields copied
 * from the report context and the incident. CPU samples are graded by level_of with 90/80
 * cut-offs, and memory and disk stay normal unless a test raises them. worked_example builds a
 * recovered CPU incident whose calm value decides whether the fall shows as a recovery or as a
 * drop to warning.
 */
#include "incident/report_assembly.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

using namespace std::chrono_literals;

const UtcTime kT = std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + 10h;

// Mirrors the default CPU grading: 95 gives Critical, 85 gives Warning and 70 gives Normal.
IncidentStatus level_of(float v) {
    return v >= 90   ? IncidentStatus::Critical
           : v >= 80 ? IncidentStatus::Warning
                     : IncidentStatus::Normal;
}

// A CPU sample graded with the default thresholds; memory and disk calm.
MetricSample cpu_sample(std::chrono::seconds t, float cpu,
                        std::vector<ProcessSample> processes = {}) {
    MetricSample s;
    s.timestamp = kT + t;
    s.cpu.usage_percent = cpu;
    s.levels = {{IncidentType::Cpu, level_of(cpu)},
                {IncidentType::Memory, IncidentStatus::Normal},
                {IncidentType::Disk, IncidentStatus::Normal}};
    s.processes = std::move(processes);
    return s;
}

// Reduces the timeline to (description, whole seconds from kT) pairs, so expectations compare as
// plain lists.
std::vector<std::pair<std::string, std::int64_t>> entries(
    const std::vector<TimelineEntry>& timeline) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& e : timeline)
        out.emplace_back(
            e.description,
            std::chrono::duration_cast<std::chrono::seconds>(e.timestamp - kT).count());
    return out;
}

// Pre-incident samples every 10 s from t-110 (warning from t-30,
// critical from t-10), onset at t, 1 s samples after it with a peak at
// t+12 and the value at `calm` from t+40; recovery declared at t+45;
// post-recovery samples to t+70.
OpenIncident worked_example(float calm) {
    OpenIncident i;
    i.id = "INC-2026-000001";
    i.incident_type = IncidentType::Cpu;
    i.start_time = kT;
    // Among the pre-incident samples only t = -10 is 95 (critical), t = -30 and -20 are 85
    // (warning), and the rest are 50.
    for (int t = -110; t <= -10; t += 10)
        i.pre_incident_samples.push_back(cpu_sample(std::chrono::seconds(t), t >= -10   ? 95.0f
                                                                             : t >= -30 ? 85.0f
                                                                                        : 50.0f));
    for (int t = 0; t <= 45; ++t)
        i.incident_samples.push_back(cpu_sample(std::chrono::seconds(t), t == 12   ? 99.0f
                                                                         : t >= 40 ? calm
                                                                                   : 95.0f));
    for (int t = 46; t <= 70; ++t)
        i.post_recovery_samples.push_back(cpu_sample(std::chrono::seconds(t), calm));
    // recovered_at falls on the first calm incident sample, at t+40.
    i.recovered_at = kT + 40s;
    return i;
}

// Server name, environment and operating system, in the order the assertions below read them back.
ReportContext context() {
    return ReportContext{"web01", "production", "Windows 10 (20348)"};
}

// The first pre sample gives "Server normal" at -110. The first critical sample, at -10, gives
// both the threshold crossing and the investigation start, although it comes before onset. The 99
// at t+12 is the peak. The last post-recovery sample sets the end at t+70, hence a 70 s duration.
// generated_at is the time passed in.
TEST(ReportAssembly, TimelineOfARecoveredIncident) {
    IncidentReport r = assemble_incident_report(worked_example(70.0f), context(), kT + 71s);
    const std::vector<std::pair<std::string, std::int64_t>> expected = {
        {"Server normal", -110},
        {"Resource warning", -30},
        {"Critical threshold crossed", -10},
        {"Investigation started", -10},
        {"Peak activity", 12},
        {"Recovery started", 40},
        {"Server normal", 70},
        {"Investigation completed", 70}};
    EXPECT_EQ(entries(r.timeline), expected);
    EXPECT_EQ(r.end_time, kT + 70s);
    EXPECT_EQ(r.duration_seconds, 70);
    EXPECT_EQ(r.severity, IncidentStatus::Critical);
    EXPECT_EQ(r.generated_at, kT + 71s);
}

// A calm value of 85 is warning, not normal, so at t+40 the timeline records a decrease to warning
// and never a recovery.
TEST(ReportAssembly, FallingIntoTheWarningBand) {
    IncidentReport r = assemble_incident_report(worked_example(85.0f), context(), kT);
    auto e = entries(r.timeline);
    EXPECT_NE(
        std::find(e.begin(), e.end(),
                  std::pair<std::string, std::int64_t>{"Resource level decreased to warning", 40}),
        e.end());
    for (const auto& [text, t] : e) EXPECT_NE(text, "Recovery started");
}

// With no pre-incident samples the timeline opens at the onset. All values are equal, so the peak
// is the first sample. The single post-recovery sample is still critical and no recovery time is
// set, yet the timeline closes as "Server normal" at t+120.
TEST(ReportAssembly, FirstCycleIncidentAndForcedEnd) {
    OpenIncident i;
    i.incident_type = IncidentType::Cpu;
    i.start_time = kT;
    for (int t = 0; t < 120; ++t)
        i.incident_samples.push_back(cpu_sample(std::chrono::seconds(t), 95.0f));
    i.post_recovery_samples.push_back(cpu_sample(120s, 95.0f));
    IncidentReport r = assemble_incident_report(i, context(), kT);
    const std::vector<std::pair<std::string, std::int64_t>> expected = {
        {"Critical threshold crossed", 0},
        {"Investigation started", 0},
        {"Peak activity", 0},
        {"Server normal", 120},
        {"Investigation completed", 120}};
    EXPECT_EQ(entries(r.timeline), expected);
    EXPECT_EQ(r.duration_seconds, 120);
}

ProcessSample process(std::string name, std::uint64_t memory) {
    ProcessSample p;
    p.name = std::move(name);
    p.memory_bytes = memory;
    return p;
}

// db grows from 100 to 900 bytes while web stays at 100, so db is the cause. Evidence is the top
// candidate's reasons followed by "no anomaly" lines for CPU and NETWORK only. The duration is 1 s
// because the last incident sample is at kT+1s. The investigation text prints the start time as a
// UTC date and time.
TEST(ReportAssembly, EvidenceImpactAndRecommendations) {
    OpenIncident i;
    i.id = "INC-2026-000002";
    i.incident_type = IncidentType::Memory;
    i.start_time = kT;
    MetricSample pre = cpu_sample(-10s, 10.0f, {process("db", 100), process("web", 100)});
    MetricSample onset = cpu_sample(0s, 10.0f, {process("db", 900), process("web", 100)});
    onset.levels[IncidentType::Memory] = IncidentStatus::Critical;
    MetricSample busy = onset;
    busy.timestamp = kT + 1s;
    busy.levels[IncidentType::Disk] =
        IncidentStatus::Warning;  // the disk reached warning: no DISK line
    i.pre_incident_samples = {pre};
    i.incident_samples = {onset, busy};
    IncidentReport r = assemble_incident_report(i, context(), kT);

    EXPECT_EQ(r.root_cause.probable_cause, "db");
    std::vector<std::string> evidence;
    for (const auto& e : r.evidence) evidence.push_back(e.description);
    std::vector<std::string> expected = r.root_cause.candidates_considered[0].reasons;
    expected.push_back("No significant CPU anomaly was detected during the incident window.");
    expected.push_back("No significant NETWORK anomaly was detected during the incident window.");
    EXPECT_EQ(evidence, expected);
    EXPECT_EQ(r.impact.affected_resources, (std::vector<std::string>{"MEMORY"}));
    EXPECT_EQ(r.impact.affected_applications, (std::vector<std::string>{"db"}));
    EXPECT_EQ(r.impact.potential_downtime, "No downtime confirmed; performance degradation only.");
    EXPECT_EQ(r.impact.performance_impact,
              "Server experienced a MEMORY incident lasting approximately 1 seconds.");
    EXPECT_EQ(r.recommendations.recommended_investigation,
              (std::vector<std::string>{
                  "Review db activity, scheduled operations, and associated application/service "
                  "events around 2026-03-01 10:00:00 UTC."}));
    EXPECT_EQ(r.recommendations.recommended_corrective_action,
              (std::vector<std::string>{
                  "No automatic remediation was taken (out of scope for this release); "
                  "investigate manually before making changes."}));
    EXPECT_EQ(r.incident_id, "INC-2026-000002");
    EXPECT_EQ(r.server_name, "web01");
    EXPECT_EQ(r.operating_system, "Windows 10 (20348)");
    EXPECT_EQ(r.environment, "production");
}

// Six identical processes give no clear cause, so the cause reads "Unknown —". The first process,
// p0, is still listed as the affected application.
TEST(ReportAssembly, UnknownCauseStillNamesTheBestCandidate) {
    OpenIncident i;
    i.incident_type = IncidentType::Memory;
    i.start_time = kT;
    std::vector<ProcessSample> even;
    for (int n = 0; n < 6; ++n) even.push_back(process("p" + std::to_string(n), 100));
    i.pre_incident_samples = {cpu_sample(-1s, 10.0f, even)};
    i.incident_samples = {cpu_sample(0s, 10.0f, even)};
    i.post_recovery_samples = {cpu_sample(1s, 10.0f, even)};
    IncidentReport r = assemble_incident_report(i, context(), kT);
    EXPECT_TRUE(r.root_cause.probable_cause.starts_with("Unknown \u2014"));
    EXPECT_EQ(r.impact.affected_applications, (std::vector<std::string>{"p0"}));
    EXPECT_TRUE(
        r.recommendations.recommended_investigation[0].starts_with("Review Unknown \u2014"));
    // Best candidate's reasons, then the reason no process was named.
    ASSERT_GE(r.evidence.size(), 3u);
    EXPECT_EQ(r.evidence[2].description, *r.root_cause.reason_if_unknown);
}

}  // namespace
}  // namespace tw
