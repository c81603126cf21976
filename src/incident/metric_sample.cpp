/*
 * Gives the value and level of one resource from a sample for the incident logic, and the
 * used-space percentage the collectors report. Network has no graded value and reads 0; a level
 * missing from the sample reads Normal.
 */
#include "incident/metric_sample.hpp"

#include <algorithm>

namespace tw {

float resource_value(const MetricSample& sample, IncidentType type) {
    switch (type) {
        case IncidentType::Cpu:
            return sample.cpu.usage_percent;
        case IncidentType::Memory:
            return sample.memory.usage_percent;
        case IncidentType::Disk:
            return sample.disk.max_usage_percent;
        case IncidentType::Network:
            break;
    }
    return 0.0f;
}

IncidentStatus resource_level(const MetricSample& sample, IncidentType type) {
    auto it = sample.levels.find(type);
    return it == sample.levels.end() ? IncidentStatus::Normal : it->second;
}

float used_percent(std::uint64_t total, std::uint64_t available) {
    // A total of 0, or available at or above total, gives 0; total 200 with 50 available gives 75
    // percent.
    if (total == 0 || available >= total) return 0.0f;
    double percent = static_cast<double>(total - available) / static_cast<double>(total) * 100.0;
    return static_cast<float>(std::clamp(percent, 0.0, 100.0));
}

}  // namespace tw
