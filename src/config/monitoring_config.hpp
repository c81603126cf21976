// Settings of the performance side: the `monitoring`, `thresholds` and
// `incident` tables. Plain values with their built-in defaults; nothing here
// is cross-checked (a warning level above its critical level is kept as is).
#pragma once

#include <cstdint>

#include "util/duration.hpp"

namespace tw {

struct MonitoringConfig {
    std::uint64_t normal_interval_seconds = 10;
    std::uint64_t investigation_interval_seconds = 1;
    std::uint64_t top_process_count = 8;  // a count (machine word)

    Nanos normal_interval() const { return saturating_seconds(normal_interval_seconds); }
    Nanos investigation_interval() const {
        return saturating_seconds(investigation_interval_seconds);
    }

    bool operator==(const MonitoringConfig&) const = default;
};

// Percentages of CPU, memory and disk usage.
struct ThresholdsConfig {
    float cpu_warning = 80.0F;
    float cpu_critical = 90.0F;
    float memory_warning = 80.0F;
    float memory_critical = 90.0F;
    float disk_warning = 80.0F;
    float disk_critical = 90.0F;

    bool operator==(const ThresholdsConfig&) const = default;
};

// Timing of the incident state machine, all in seconds.
struct IncidentConfig {
    std::uint64_t trigger_duration_seconds = 10;
    std::uint64_t pre_incident_seconds = 120;
    std::uint64_t post_recovery_seconds = 30;
    std::uint64_t recovery_duration_seconds = 5;
    std::uint64_t max_investigation_seconds = 120;

    Nanos trigger_duration() const { return saturating_seconds(trigger_duration_seconds); }
    Nanos pre_incident() const { return saturating_seconds(pre_incident_seconds); }
    Nanos post_recovery() const { return saturating_seconds(post_recovery_seconds); }
    Nanos recovery_duration() const { return saturating_seconds(recovery_duration_seconds); }
    Nanos max_investigation() const { return saturating_seconds(max_investigation_seconds); }

    bool operator==(const IncidentConfig&) const = default;
};

}  // namespace tw
