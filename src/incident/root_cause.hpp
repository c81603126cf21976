// Root-cause attribution: which process dominated the contended resource
// during the incident, grew against its pre-incident baseline and calmed
// down after recovery. Processes are told apart by name only; the means
// are kept by name, so candidates with equal scores are ordered by name.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "incident/incident_manager.hpp"
#include "incident/metric_sample.hpp"
#include "report/incident_report.hpp"

namespace tw {

using ProcessMeans = std::map<std::string, double>;

// The per-process figure a resource is judged by: CPU percent, memory
// bytes, or disk bytes read plus written per second.
double process_metric(const ProcessSample& process, IncidentType type);

// Each name's figure summed over all samples (same-name processes add up)
// and divided by the number of samples, whether or not it was in each.
ProcessMeans average_process_metric(const std::vector<MetricSample>& samples, IncidentType type);

// One incident-window entry scored against the baseline and the recovery
// means; nothing when it held less than 2 % of the total contention.
std::optional<RootCauseCandidate> score_process_candidate(const std::string& name, double mean,
                                                          double total,
                                                          const ProcessMeans& baseline,
                                                          const ProcessMeans& recovery);

// Scores every process of the incident window; the best five, best first.
std::vector<RootCauseCandidate> score_candidates(const OpenIncident& incident);

struct RootCauseVerdict {
    RootCause root_cause;
    bool process_named = false;
};

// The verdict from the kept candidates: the best one when it scores at
// least 40, otherwise an "Unknown" verdict saying why.
RootCauseVerdict select_root_cause(std::vector<RootCauseCandidate> candidates, IncidentType type);

}  // namespace tw
