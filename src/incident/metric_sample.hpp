// One monitoring cycle's measurements of the host: processor, memory,
// disks, network interfaces, the heaviest processes and the services,
// with the levels the thresholds gave CPU, memory and disk.
//
// A sample is a plain value: the monitoring loop keeps copies in its
// time-window history and in the lists of an open incident.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/service_list.hpp"
#include "report/incident_report.hpp"
#include "util/clock.hpp"

namespace tw {

using platform::ServiceInfo;
using platform::ServiceState;

struct CpuMetrics {
    std::vector<float> per_core_percent;  // each logical processor, 0 to 100
    float usage_percent = 0.0f;           // the whole machine, 0 to 100
};

struct MemoryMetrics {
    std::uint64_t total_bytes = 0;
    std::uint64_t used_bytes = 0;
    std::uint64_t available_bytes = 0;
    float usage_percent = 0.0f;
};

struct DiskInfo {
    std::string mount_point;
    std::string file_system;
    std::uint64_t total_bytes = 0;      // as listed when the collector was created
    std::uint64_t available_bytes = 0;  // at this call
    float usage_percent = 0.0f;
};

struct DiskMetrics {
    std::vector<DiskInfo> disks;
    float max_usage_percent = 0.0f;  // what the disk thresholds are compared with
    double read_bytes_per_sec = 0.0;
    double write_bytes_per_sec = 0.0;
};

struct InterfaceMetrics {
    std::string name;
    double rx_bytes_per_sec = 0.0;
    double tx_bytes_per_sec = 0.0;
    std::uint64_t errors = 0;  // receive plus transmit errors since the previous reading
};

struct NetworkMetrics {
    std::vector<InterfaceMetrics> interfaces;
    double rx_bytes_per_sec = 0.0;
    double tx_bytes_per_sec = 0.0;
};

struct ProcessSample {
    std::uint32_t pid = 0;
    std::optional<std::uint32_t> parent_pid;
    std::string name;
    std::optional<std::string> exe;
    std::string status;            // "Runnable" or "Unknown"
    std::uint64_t start_time = 0;  // seconds since the Unix epoch
    float cpu_percent = 0.0f;      // of one processor: may exceed 100
    std::uint64_t memory_bytes = 0;
    double disk_read_bytes_per_sec = 0.0;
    double disk_write_bytes_per_sec = 0.0;
};

struct MetricSample {
    UtcTime timestamp{};
    CpuMetrics cpu;
    MemoryMetrics memory;
    DiskMetrics disk;
    NetworkMetrics network;
    std::vector<ProcessSample> processes;  // heaviest first, already cut
    std::vector<ServiceInfo> services;
    std::map<IncidentType, IncidentStatus> levels;  // Cpu, Memory and Disk only
};

// The value a resource is graded by: whole-machine CPU usage, memory usage
// or the highest disk usage (0 for Network, which is never graded).
float resource_value(const MetricSample& sample, IncidentType type);

// The level the sample holds for the resource; Normal when it has none.
IncidentStatus resource_level(const MetricSample& sample, IncidentType type);

// (total - available) / total in percent, 0 to 100: 0 for an empty total,
// and 0 rather than a wrapped value when more is available than the total
// (a volume that grew after it was listed).
float used_percent(std::uint64_t total, std::uint64_t available);

}  // namespace tw
