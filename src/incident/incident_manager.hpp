// The incident state machine. Every cycle it grades CPU, memory and the
// fullest disk against their warning and critical thresholds; a resource
// that stays at or above critical for the trigger duration opens an
// incident (one at a time). The incident counts as recovered once its
// resource has stayed below critical for the recovery duration, keeps
// collecting samples for the post-recovery window, and is due for its
// report then, or when the longest investigation time runs out.
//
// All durations are differences of sample timestamps in whole seconds;
// the manager reads the clock only for the year in incident ids.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/monitoring_config.hpp"
#include "incident/metric_sample.hpp"
#include "util/clock.hpp"

namespace tw {

// Where an incident's two report files go: "{id}.json" in the incidents
// directory and "{id}.html" in the reports directory.
struct ReportDirectories {
    std::filesystem::path incidents;
    std::filesystem::path reports;

    std::filesystem::path json_path(std::string_view id) const;
    std::filesystem::path html_path(std::string_view id) const;
};

struct OpenIncident {
    std::string id;
    std::vector<MetricSample> pre_incident_samples;  // older than the onset, oldest first
    std::vector<MetricSample> incident_samples;      // the onset, then each sample until recovery
    std::vector<MetricSample>
        post_recovery_samples;  // after recovery (or the one that hit the limit)
    UtcTime start_time{};
    float critical_threshold = 0.0f;
    std::optional<UtcTime> below_threshold_since;
    std::optional<UtcTime> recovered_at;
    IncidentType incident_type = IncidentType::Cpu;
};

struct Evaluation {
    std::map<IncidentType, IncidentStatus> levels;  // Cpu, Memory, Disk
    std::vector<IncidentType> triggered;            // in that order
};

// The number an incident report's file name carries: "{prefix}{n}.json"
// with n one or more digits, optionally after a "+", within 32 bits.
std::optional<std::uint32_t> parse_incident_number(std::string_view file_name,
                                                   std::string_view prefix);

class IncidentManager {
  public:
    IncidentManager(const ThresholdsConfig& thresholds, const IncidentConfig& timing,
                    std::shared_ptr<const Clock> clock, ReportDirectories directories);

    // Numbering continues after the highest number among this year's
    // reports in the incidents directory (none when there are none or it
    // cannot be listed), never below a number already taken.
    void init_sequence();

    Evaluation evaluate(float cpu, float memory, float disk, UtcTime ts);

    // Opens an incident for `type` at the onset sample; the history (which
    // already holds the onset) gives the samples before it.
    void open(IncidentType type, const MetricSample& onset,
              const std::deque<MetricSample>& history);

    // Follows the open incident with the cycle's sample; true when it is due.
    bool advance(MetricSample sample);

    // Empties the incident slot.
    std::optional<OpenIncident> take_for_finalisation();

    // Forgets the resource's critical stretch; it triggers again only after
    // it has been below critical once.
    void mark_resource_reported(IncidentType type);

    const std::optional<OpenIncident>& open_incident() const { return open_; }
    std::uint64_t sequence() const { return sequence_; }

  private:
    float critical_of(IncidentType type) const;
    float warning_of(IncidentType type) const;
    std::string next_id();

    ThresholdsConfig thresholds_;
    IncidentConfig timing_;
    std::shared_ptr<const Clock> clock_;
    ReportDirectories directories_;
    std::map<IncidentType, UtcTime> breach_started_;
    std::set<IncidentType> reported_;
    // 64 bits: a planted report numbered 4294967295 cannot wrap the ids
    // around to numbers that already exist.
    std::uint64_t sequence_ = 0;
    std::optional<OpenIncident> open_;
};

}  // namespace tw
