// A host whose counters a test sets directly, for the collectors'
// arithmetic: rates, resets, skipped volumes and failing reads.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/host_counters.hpp"

namespace tw {

// Each override returns the public field of the same name, so a test can change a field between
// collector calls to simulate counters rising, resetting or becoming unreadable.
class FakeHostCounters : public platform::HostCounters {
  public:
    std::optional<platform::SystemCpuTimes> cpu;
    std::optional<platform::MemoryStatus> memory;
    std::vector<platform::Volume> volume_list;
    std::map<std::string, platform::VolumeSpace> space;  // absent: the query fails
    // Mutable so the const volume_space can record every mount asked about, letting a test check
    // which volumes a collector skipped.
    mutable std::vector<std::string> space_queries;
    std::vector<std::string> interfaces;
    std::map<std::string, platform::InterfaceCounters> counters;  // absent: the read fails
    std::vector<platform::ProcessCounters> table;
    std::map<std::uint32_t, std::string> exes;
    // Counts process_exe calls, including failed lookups, so a test can check how often
    // executables are looked up.
    mutable int exe_reads = 0;

    std::optional<platform::SystemCpuTimes> cpu_times() const override { return cpu; }
    std::optional<platform::MemoryStatus> memory_status() const override { return memory; }
    std::vector<platform::Volume> volumes() const override { return volume_list; }
    std::optional<platform::VolumeSpace> volume_space(const std::string& mount) const override {
        space_queries.push_back(mount);
        auto it = space.find(mount);
        if (it == space.end()) return std::nullopt;
        return it->second;
    }
    std::vector<std::string> network_interfaces() const override { return interfaces; }
    std::optional<platform::InterfaceCounters> interface_counters(
        const std::string& name) const override {
        auto it = counters.find(name);
        if (it == counters.end()) return std::nullopt;
        return it->second;
    }
    // The flag is ignored: the same table is returned whatever is asked.
    std::vector<platform::ProcessCounters> processes(bool) const override { return table; }
    std::optional<std::string> process_exe(std::uint32_t pid) const override {
        ++exe_reads;
        auto it = exes.find(pid);
        if (it == exes.end()) return std::nullopt;
        return it->second;
    }
};

// The I/O byte counts default to zero and start_ticks to 1, so a test row needs only a pid, a name
// and the CPU ticks.
inline platform::ProcessCounters process_counters(std::uint32_t pid, std::string name,
                                                  std::uint64_t cpu_ticks, std::uint64_t read = 0,
                                                  std::uint64_t write = 0,
                                                  std::uint64_t start_ticks = 1) {
    platform::ProcessCounters p;
    p.pid = pid;
    p.name = std::move(name);
    p.cpu_ticks = cpu_ticks;
    p.read_bytes = read;
    p.write_bytes = write;
    p.start_ticks = start_ticks;
    return p;
}

}  // namespace tw
