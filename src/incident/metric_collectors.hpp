// The six metric collectors the monitoring loop samples the host with,
// called once per cycle in the loop order cpu, memory, disk, network,
// process, service. Each keeps its own view between calls, so every rate
// covers the time since its own previous call (the first call: since the
// collector was created). None fails: what cannot be read becomes zero,
// the previous value or an empty list.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "incident/metric_sample.hpp"
#include "incident/process_view.hpp"
#include "platform/host_counters.hpp"
#include "util/clock.hpp"

namespace tw {

// What the monitoring loop samples through. A call may throw; the loop then
// logs it and goes on with an empty record for that part.
class MetricCollectors {
  public:
    virtual ~MetricCollectors() = default;
    virtual CpuMetrics collect_cpu() = 0;
    virtual MemoryMetrics collect_memory() = 0;
    virtual DiskMetrics collect_disks() = 0;
    virtual NetworkMetrics collect_network() = 0;
    virtual std::vector<ProcessSample> collect_processes(std::size_t count) = 0;
    virtual std::vector<ServiceInfo> collect_services() = 0;
};

// Seconds since the previous call (at least 0.001, so no rate divides by
// zero); the first call measures from creation.
class ElapsedSeconds {
  public:
    explicit ElapsedSeconds(MonoTime created) : previous_(created) {}
    double take(MonoTime now);

  private:
    MonoTime previous_;
};

class CpuCollector {
  public:
    explicit CpuCollector(const platform::HostCounters& host);
    CpuMetrics collect();

  private:
    const platform::HostCounters& host_;
    platform::SystemCpuTimes previous_;
};

class MemoryCollector {
  public:
    explicit MemoryCollector(const platform::HostCounters& host) : host_(host) {}
    MemoryMetrics collect();

  private:
    const platform::HostCounters& host_;
};

// File systems that are not volumes of the machine and are never reported.
bool is_pseudo_file_system(std::string_view name);

class DiskCollector {
  public:
    DiskCollector(const platform::HostCounters& host, std::shared_ptr<const Clock> clock);
    DiskMetrics collect();

  private:
    const platform::HostCounters& host_;
    std::shared_ptr<const Clock> clock_;
    std::vector<platform::Volume> volumes_;  // listed once; free space updated per call
    ProcessView processes_{ProcessReading::IoOnly};
    ElapsedSeconds elapsed_;
};

class NetworkCollector {
  public:
    NetworkCollector(const platform::HostCounters& host, std::shared_ptr<const Clock> clock);
    NetworkMetrics collect();

  private:
    struct Interface {
        std::string name;
        platform::InterfaceCounters previous;
        platform::InterfaceCounters current;
    };
    const platform::HostCounters& host_;
    std::shared_ptr<const Clock> clock_;
    std::vector<Interface> interfaces_;
    ElapsedSeconds elapsed_;
};

// cpu_percent + (read + write bytes per second) / 1,000,000: the order of
// the process list, heaviest first.
double process_sort_key(const ProcessSample& p);

class ProcessCollector {
  public:
    ProcessCollector(const platform::HostCounters& host, std::shared_ptr<const Clock> clock);
    // The `count` heaviest processes (all when there are fewer).
    std::vector<ProcessSample> collect(std::size_t count);

  private:
    const platform::HostCounters& host_;
    std::shared_ptr<const Clock> clock_;
    ProcessView view_{ProcessReading::Everything};
    platform::CpuTimes machine_previous_;
    ElapsedSeconds elapsed_;
};

// The collectors over the host's counters, with the service list from
// `list_services`.
class HostMetricCollectors : public MetricCollectors {
  public:
    HostMetricCollectors(std::shared_ptr<const platform::HostCounters> host,
                         std::shared_ptr<const Clock> clock,
                         std::function<std::vector<ServiceInfo>()> list_services);

    CpuMetrics collect_cpu() override { return cpu_.collect(); }
    MemoryMetrics collect_memory() override { return memory_.collect(); }
    DiskMetrics collect_disks() override { return disk_.collect(); }
    NetworkMetrics collect_network() override { return network_.collect(); }
    std::vector<ProcessSample> collect_processes(std::size_t count) override {
        return process_.collect(count);
    }
    std::vector<ServiceInfo> collect_services() override { return list_services_(); }

  private:
    std::shared_ptr<const platform::HostCounters> host_;
    CpuCollector cpu_;
    MemoryCollector memory_;
    DiskCollector disk_;
    NetworkCollector network_;
    ProcessCollector process_;
    std::function<std::vector<ServiceInfo>()> list_services_;
};

}  // namespace tw
