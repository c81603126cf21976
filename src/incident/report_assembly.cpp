/*
 * Builds the finished incident report from an open incident's three sample lists. The root cause
 * comes from `score_candidates` and `select_root_cause`; the evidence comes from the best
 * candidate's reasons and from the resources that stayed normal. `incident_timeline` merges every
 * sample into time order and records each level change of the incident's resource, the peak and
 * the end. The end time, and with it the duration and the timeline, exists only when the incident
 * or post-recovery list holds a sample.
 */
#include "incident/report_assembly.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "incident/root_cause.hpp"
#include "util/duration.hpp"
#include "util/timestamp.hpp"

namespace tw {

namespace {

// The order of the "no significant anomaly" evidence lines.
constexpr IncidentType kEvidenceOrder[] = {IncidentType::Cpu, IncidentType::Memory,
                                           IncidentType::Disk, IncidentType::Network};

std::vector<const MetricSample*> all_samples_in_time_order(const OpenIncident& i) {
    std::vector<const MetricSample*> all;
    for (const auto* list :
         {&i.pre_incident_samples, &i.incident_samples, &i.post_recovery_samples})
        for (const MetricSample& s : *list) all.push_back(&s);
    // The stable sort keeps list order for equal timestamps: pre-incident, then incident, then
    // post-recovery.
    std::stable_sort(all.begin(), all.end(), [](const MetricSample* a, const MetricSample* b) {
        return a->timestamp < b->timestamp;
    });
    return all;
}

bool reached_warning(const std::vector<MetricSample>& samples, IncidentType type) {
    return std::any_of(samples.begin(), samples.end(), [&](const MetricSample& s) {
        // A resource that has no level in a sample counts as Normal here, through
        // `resource_level`.
        return resource_level(s, type) != IncidentStatus::Normal;
    });
}

// The highest level among the incident samples that have one (Critical
// when none has).
IncidentStatus incident_severity(const std::vector<MetricSample>& samples, IncidentType type) {
    std::optional<IncidentStatus> highest;
    for (const MetricSample& s : samples) {
        auto it = s.levels.find(type);
        // Compared by the enum's own ordering.
        if (it != s.levels.end() && (!highest || it->second > *highest)) highest = it->second;
    }
    return highest.value_or(IncidentStatus::Critical);
}

}  // namespace

std::vector<TimelineEntry> incident_timeline(const OpenIncident& incident, UtcTime end_time) {
    const IncidentType type = incident.incident_type;
    const std::vector<const MetricSample*> samples = all_samples_in_time_order(incident);
    std::vector<TimelineEntry> timeline;
    // The opening "Server normal" entry uses the oldest pre-incident time, found by a scan rather
    // than taken from the list's position.
    if (!incident.pre_incident_samples.empty()) {
        UtcTime oldest = incident.pre_incident_samples.front().timestamp;
        for (const MetricSample& s : incident.pre_incident_samples)
            oldest = std::min(oldest, s.timestamp);
        timeline.push_back({oldest, "Server normal"});
    }
    // Pre-incident samples are walked as well, so a level change before the onset also appears.
    // For example, Normal, Warning, Critical, Warning, Normal gives "Resource warning", "Critical
    // threshold crossed" with "Investigation started", "Resource level decreased to warning" and
    // "Recovery started".
    IncidentStatus previous = IncidentStatus::Normal;
    bool investigation_started = false;
    for (const MetricSample* s : samples) {
        const IncidentStatus level = resource_level(*s, type);
        if (level == previous) continue;
        switch (level) {
            case IncidentStatus::Normal:
                timeline.push_back({s->timestamp, "Recovery started"});
                break;
            case IncidentStatus::Warning:
                timeline.push_back({s->timestamp, previous == IncidentStatus::Normal
                                                      ? "Resource warning"
                                                      : "Resource level decreased to warning"});
                break;
            case IncidentStatus::Critical:
                timeline.push_back({s->timestamp, "Critical threshold crossed"});
                // A second rise to Critical adds only "Critical threshold crossed"; "Investigation
                // started" appears at most once. A jump from Normal straight to Critical has no
                // warning entry.
                if (!investigation_started)
                    timeline.push_back({s->timestamp, "Investigation started"});
                investigation_started = true;
                break;
        }
        previous = level;
    }
    // The highest value, the earliest on ties; a value that is not a
    // number never wins.
    const MetricSample* peak = nullptr;
    for (const MetricSample* s : samples) {
        const float v = resource_value(*s, type);
        if (std::isnan(v)) continue;
        // The strict `>` keeps the earliest sample on ties, because the samples are in time order.
        if (!peak || v > resource_value(*peak, type)) peak = s;
    }
    if (peak) timeline.push_back({peak->timestamp, "Peak activity"});
    timeline.push_back({end_time, "Server normal"});
    timeline.push_back({end_time, "Investigation completed"});
    // Stable, so entries with one timestamp keep the order they were added in: "Critical threshold
    // crossed" before "Investigation started", and a peak at the end time before the closing pair.
    std::stable_sort(
        timeline.begin(), timeline.end(),
        [](const TimelineEntry& a, const TimelineEntry& b) { return a.timestamp < b.timestamp; });
    return timeline;
}

IncidentReport assemble_incident_report(OpenIncident incident, const ReportContext& context,
                                        UtcTime generated_at) {
    const IncidentType type = incident.incident_type;
    std::vector<RootCauseCandidate> candidates = score_candidates(incident);
    // The best candidate is copied before the list is moved into `select_root_cause`, so its label
    // and reasons stay available.
    const std::optional<RootCauseCandidate> best =
        candidates.empty() ? std::nullopt : std::optional<RootCauseCandidate>(candidates.front());
    RootCauseVerdict verdict = select_root_cause(std::move(candidates), type);

    IncidentReport r;
    r.incident_id = incident.id;
    r.server_name = context.server_name;
    r.operating_system = context.operating_system;
    r.environment = context.environment;
    r.incident_type = type;
    r.start_time = incident.start_time;

    if (best)
        for (const std::string& reason : best->reasons) r.evidence.push_back({reason});
    if (!verdict.process_named && verdict.root_cause.reason_if_unknown)
        r.evidence.push_back({*verdict.root_cause.reason_if_unknown});
    for (IncidentType other : kEvidenceOrder) {
        // Only a resource that never left Normal in the incident samples gets the "no anomaly"
        // line; one that reached Warning gets no line at all.
        if (other == type || reached_warning(incident.incident_samples, other)) continue;
        r.evidence.push_back(
            {fmt::format("No significant {} anomaly was detected during the incident window.",
                         incident_resource_label(other))});
    }

    // The end is the last post-recovery sample, or else the last incident sample. With neither,
    // the report has no end time, duration or timeline, and the impact text states 0 seconds.
    if (!incident.post_recovery_samples.empty())
        r.end_time = incident.post_recovery_samples.back().timestamp;
    else if (!incident.incident_samples.empty())
        r.end_time = incident.incident_samples.back().timestamp;
    if (r.end_time) {
        r.duration_seconds = whole_seconds(*r.end_time - r.start_time);
        r.timeline = incident_timeline(incident, *r.end_time);
    }
    r.severity = incident_severity(incident.incident_samples, type);

    r.impact.affected_resources = {std::string(incident_resource_label(type))};
    if (best) r.impact.affected_applications = {best->label};
    r.impact.potential_downtime = "No downtime confirmed; performance degradation only.";
    r.impact.performance_impact =
        fmt::format("Server experienced a {} incident lasting approximately {} seconds.",
                    incident_resource_label(type), r.duration_seconds.value_or(0));

    r.root_cause = std::move(verdict.root_cause);
    // This is the only item set here; `apply_related_changes` may later put its change texts in
    // front of it.
    r.recommendations.recommended_investigation = {
        fmt::format("Review {} activity, scheduled operations, and associated application/service "
                    "events around {} UTC.",
                    r.root_cause.probable_cause, utc_date_time(r.start_time, ' '))};
    r.recommendations.recommended_corrective_action = {
        "No automatic remediation was taken (out of scope for this release); investigate manually "
        "before making "
        "changes."};
    r.generated_at = generated_at;
    return r;
}

}  // namespace tw
