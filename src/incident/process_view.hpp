// A collector's own view of the process table: what each process had used
// at the previous refresh, so that a refresh gives what it used since.
// The disk and process collectors each keep one (they never share their
// previous readings). A process id that comes back with another start
// time is a new process; a new process starts from zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/host_counters.hpp"

namespace tw {

struct ProcessUsage {
    platform::ProcessCounters counters;
    std::optional<std::string> exe;  // only when the view reads paths
    std::uint64_t cpu_ticks = 0;     // used since the previous refresh
    std::uint64_t read_bytes = 0;
    std::uint64_t write_bytes = 0;
};

// Current minus previous, or 0 when the counter went backwards (reset or
// wrapped): a rate is never negative or wrapped.
inline std::uint64_t counter_delta(std::uint64_t current, std::uint64_t previous) {
    return current >= previous ? current - previous : 0;
}

// What a view reads of each process at a refresh.
enum class ProcessReading {
    Everything,  // the counters and, once per process, the executable path
    IoOnly,      // the I/O counters alone (the disk collector's)
};

class ProcessView {
  public:
    explicit ProcessView(ProcessReading reading) : reading_(reading) {}

    // Re-reads the table; processes that ended leave the view.
    std::vector<ProcessUsage> refresh(const platform::HostCounters& host);

  private:
    struct Known {
        std::uint64_t start_ticks = 0;
        std::uint64_t cpu_ticks = 0;
        std::uint64_t read_bytes = 0;
        std::uint64_t write_bytes = 0;
        std::optional<std::string> exe;
    };
    ProcessReading reading_;
    std::unordered_map<std::uint32_t, Known> known_;
};

}  // namespace tw
