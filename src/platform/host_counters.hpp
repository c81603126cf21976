// The raw counters the metric collectors read from the host: processor
// times, memory status, volumes and their free space, network interface
// counters and the process table with CPU times, memory and I/O.
//
// On Windows they come from the system's own calls (GetSystemTimes,
// GlobalMemoryStatusEx, the fixed drives with GetDiskFreeSpaceExW,
// GetIfTable2, the process list with GetProcessTimes,
// GetProcessMemoryInfo and GetProcessIoCounters); on POSIX from /proc,
// /sys and statvfs (platform/posix/procfs.hpp). `HostCounters` is the
// interface the collectors see. Nothing here fails: what cannot be read is
// absent or empty.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

// Cumulative processor time in clock ticks.
struct CpuTimes {
    std::uint64_t idle = 0;   // idle and waiting for I/O
    std::uint64_t total = 0;  // every state

    bool operator==(const CpuTimes&) const = default;
};

struct SystemCpuTimes {
    CpuTimes all;                 // the whole machine, all processors
    std::vector<CpuTimes> cores;  // one per logical processor, in processor order
    std::uint64_t boot_time = 0;  // seconds since the Unix epoch
};

struct MemoryStatus {
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;
};

struct VolumeSpace {
    std::uint64_t total_bytes = 0;
    std::uint64_t free_bytes = 0;  // all free bytes, not only those the caller may use
    std::uint64_t identity = 0;    // which file system answered (changes when the mount goes)
};

struct Volume {
    std::string mount_point;
    std::string file_system;
    VolumeSpace space;  // at listing; all zero when it could not be read
};

struct InterfaceCounters {
    std::uint64_t rx_bytes = 0;
    std::uint64_t tx_bytes = 0;
    std::uint64_t rx_errors = 0;
    std::uint64_t tx_errors = 0;
};

struct ProcessCounters {
    std::uint32_t pid = 0;
    std::optional<std::uint32_t> parent_pid;  // absent for the roots of the tree
    std::string name;                         // image name, valid UTF-8
    bool running = false;                     // on a processor or ready to run
    bool kernel_thread = false;               // run by the kernel itself, not started as a program
    std::uint64_t start_ticks = 0;            // since boot: with the pid, the process's identity
    std::uint64_t start_time = 0;             // seconds since the Unix epoch
    std::uint64_t cpu_ticks = 0;              // user plus kernel time
    std::uint64_t memory_bytes = 0;           // resident set
    std::optional<std::uint64_t> read_bytes;  // all bytes read and written, when readable
    std::optional<std::uint64_t> write_bytes;
};

class HostCounters {
  public:
    virtual ~HostCounters() = default;
    virtual std::optional<SystemCpuTimes> cpu_times() const = 0;
    virtual std::optional<MemoryStatus> memory_status() const = 0;
    virtual std::vector<Volume> volumes() const = 0;
    virtual std::optional<VolumeSpace> volume_space(const std::string& mount_point) const = 0;
    // Interfaces with a hardware address that are not down and whose link
    // speed is not reported as zero (Windows: hardware interfaces only,
    // never the filter modules the table lists beside each adapter).
    virtual std::vector<std::string> network_interfaces() const = 0;
    virtual std::optional<InterfaceCounters> interface_counters(const std::string& name) const = 0;
    // Every process that could be read, in the order of the process table.
    // `with_io` asks for the I/O counters as well.
    virtual std::vector<ProcessCounters> processes(bool with_io) const = 0;
    // The same list for a reader of I/O counters only: each process's id,
    // start ticks and I/O counters are filled, the other fields may be left
    // empty (POSIX reads the stat line only of processes it has not seen
    // before). Not for two threads at once.
    virtual std::vector<ProcessCounters> process_io() const { return processes(true); }
    // The full executable path; absent when the process cannot be examined.
    virtual std::optional<std::string> process_exe(std::uint32_t pid) const = 0;
};

// The host's own counters (POSIX: /proc, /sys and statvfs; Windows: the
// system's performance and process calls).
std::shared_ptr<HostCounters> system_host_counters();

}  // namespace tw::platform
