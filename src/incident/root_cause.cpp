/*
 * Scores each process seen during the incident window as a root-cause candidate, then picks a
 * verdict. score_candidates averages the resource's per-process figure over the pre-incident,
 * incident and post-recovery samples, and scores every window entry with score_process_candidate.
 * It keeps the top five, best first, and select_root_cause names the best when it scores at least
 * 40. A score mixes the process's share of total contention, its growth over baseline and its drop
 * after recovery.
 */
#include "incident/root_cause.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tw {

namespace {

constexpr double kContentionFloor = 0.02;
constexpr double kSmallValue = 1e-9;
// Halves relative growth before it is clamped to 1, so full growth credit needs a window mean
// three times the baseline.
constexpr double kGrowthFactor = 0.5;
constexpr double kDropReasonAbove = 0.3;
// The three weights sum to 1, so a process with a full share, full growth and full drop scores
// exactly 100.
constexpr double kShareWeight = 0.55;
constexpr double kGrowthWeight = 0.25;
constexpr double kDropWeight = 0.2;
constexpr std::size_t kCandidatesKept = 5;
// Quality bands: at least 80 is High, at least 55 is Medium, otherwise Low. They apply only once
// the score has reached the naming threshold of 40.
constexpr float kNamingScore = 40.0f;
constexpr float kHighQuality = 80.0f;
constexpr float kMediumQuality = 55.0f;

double mean_of(const ProcessMeans& means, const std::string& name) {
    auto it = means.find(name);
    return it == means.end() ? 0.0 : it->second;
}

// The category of an unnamed cause; Network has no resource category and falls through to Unknown.
RootCauseCategory unknown_category(IncidentType type) {
    switch (type) {
        case IncidentType::Cpu:
            return RootCauseCategory::Cpu;
        case IncidentType::Memory:
            return RootCauseCategory::Memory;
        case IncidentType::Disk:
            return RootCauseCategory::Storage;
        case IncidentType::Network:
            break;
    }
    return RootCauseCategory::Unknown;
}

}  // namespace

// For a Network incident every process returns 0, so the window total is floored, each share is 0,
// every entry is dropped and the verdict is the empty-candidates Unknown.
double process_metric(const ProcessSample& p, IncidentType type) {
    switch (type) {
        case IncidentType::Cpu:
            return p.cpu_percent;
        case IncidentType::Memory:
            return static_cast<double>(p.memory_bytes);
        case IncidentType::Disk:
            return p.disk_read_bytes_per_sec + p.disk_write_bytes_per_sec;
        case IncidentType::Network:
            break;
    }
    return 0.0;
}

ProcessMeans average_process_metric(const std::vector<MetricSample>& samples, IncidentType type) {
    ProcessMeans means;
    for (const MetricSample& s : samples)
        for (const ProcessSample& p : s.processes) means[p.name] += process_metric(p, type);
    // Dividing by the sample count, not by how often the name appeared, lowers the mean of a
    // process absent from some samples: 50 in two of four samples averages 25. With no samples the
    // map is empty and no division happens.
    for (auto& [name, sum] : means) sum /= static_cast<double>(samples.size());
    return means;
}

std::optional<RootCauseCandidate> score_process_candidate(const std::string& name, double m,
                                                          double total,
                                                          const ProcessMeans& baseline,
                                                          const ProcessMeans& recovery) {
    // score_candidates floors total at kSmallValue before calling, so this division is defined
    // there.
    if (m / total < kContentionFloor) return std::nullopt;
    const double b = mean_of(baseline, name);
    const double r = mean_of(recovery, name);
    // Example: baseline 10 and window 30 give (30-10)/10*0.5 = 1.0, the full credit. With no
    // baseline, any positive window mean counts as full growth. Negative growth is clamped to 0 in
    // the score.
    const double growth = b > kSmallValue ? (m - b) / b * kGrowthFactor : (m > 0 ? 1.0 : 0.0);
    // The fraction by which the mean fell after recovery; a process that grew after recovery gets
    // 0.
    const double drop = m > kSmallValue ? std::clamp((m - r) / m, 0.0, 1.0) : 0.0;
    const double share = std::clamp(m / total, 0.0, 1.0) * 100.0;

    RootCauseCandidate c;
    c.label = name;
    c.category = RootCauseCategory::Process;
    c.reasons.push_back(fmt::format(
        "{} activity averaged {:.1f} during the incident window versus {:.1f} beforehand.", name, m,
        b));
    if (drop > kDropReasonAbove)
        c.reasons.push_back(fmt::format(
            "{} activity dropped by {:.0f}% after the resource recovered.", name, drop * 100));
    c.reasons.push_back(fmt::format(
        "{} accounted for {:.0f}% of total contention observed during the incident.", name, share));
    // Worked example: drop 0.5, growth 1.0 and share 60 give 0.5*100*0.2 + 100*0.25 + 60*0.55 = 10
    // + 25 + 33 = 68.
    const double score = drop * 100 * kDropWeight +
                         std::clamp(growth, 0.0, 1.0) * 100 * kGrowthWeight + share * kShareWeight;
    c.score = std::clamp(static_cast<float>(score), 0.0f, 100.0f);
    return c;
}

std::vector<RootCauseCandidate> score_candidates(const OpenIncident& incident) {
    const IncidentType type = incident.incident_type;
    const ProcessMeans baseline = average_process_metric(incident.pre_incident_samples, type);
    const ProcessMeans window = average_process_metric(incident.incident_samples, type);
    const ProcessMeans recovery = average_process_metric(incident.post_recovery_samples, type);
    double total = 0.0;
    for (const auto& [name, m] : window) total += m;
    // Guards an empty or all-zero window: the floor keeps every m/total finite, and with all-zero
    // figures each share is 0, so every entry is dropped.
    if (!(total > kSmallValue)) total = kSmallValue;

    std::vector<RootCauseCandidate> candidates;
    for (const auto& [name, m] : window)
        if (auto c = score_process_candidate(name, m, total, baseline, recovery))
            candidates.push_back(std::move(*c));
    // The stable sort keeps the map's name order among equal scores.
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const RootCauseCandidate& a, const RootCauseCandidate& b) { return a.score > b.score; });
    if (candidates.size() > kCandidatesKept) candidates.resize(kCandidatesKept);
    return candidates;
}

RootCauseVerdict select_root_cause(std::vector<RootCauseCandidate> candidates, IncidentType type) {
    RootCauseVerdict v;
    RootCause& rc = v.root_cause;
    if (candidates.empty()) {
        rc.probable_cause = "Unknown";
        rc.category = RootCauseCategory::Unknown;
        rc.confidence_percent = 0.0f;
        rc.evidence_quality = EvidenceQuality::Low;
        rc.reason_if_unknown = "Insufficient telemetry was available during the incident window.";
        return v;
    }
    const RootCauseCandidate& best = candidates.front();
    // Confidence is the best score even when it falls short of naming a process.
    rc.confidence_percent = best.score;
    if (best.score >= kNamingScore) {
        rc.probable_cause = best.label;
        rc.category = best.category;
        rc.evidence_quality = best.score >= kHighQuality     ? EvidenceQuality::High
                              : best.score >= kMediumQuality ? EvidenceQuality::Medium
                                                             : EvidenceQuality::Low;
        v.process_named = true;
    } else {
        rc.probable_cause =
            fmt::format("Unknown \u2014 no single process clearly dominated {} contention",
                        incident_resource_label(type));
        rc.category = unknown_category(type);
        rc.evidence_quality = EvidenceQuality::Low;
        rc.reason_if_unknown =
            "Multiple processes contributed without a clearly dominant contributor; insufficient "
            "telemetry to "
            "isolate a single root cause.";
    }
    // The kept candidates are attached in both branches; the empty case has already returned with
    // none.
    rc.candidates_considered = std::move(candidates);
    return v;
}

}  // namespace tw
