// The raw counters the metric collectors read from the host: processor
// times, memory status, volumes and their free space, network interface
// counters and the process table with CPU times, memory and I/O.
//
// These stand for the Windows facilities the collectors use (processor
// idle-time counters, GlobalMemoryStatusEx, the volume list with
// GetDiskFreeSpaceExW, GetIfTable2/GetIfEntry2, the process list with
// GetProcessIoCounters and GetModuleFileNameExW). `HostCounters` is the
// interface the collectors see; `ProcfsHostCounters` reads /proc, /sys and
// statvfs under root directories that tests point at fixture trees.
// Nothing here fails: what cannot be read is absent or empty.
#pragma once

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <functional>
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
    // speed is not reported as zero.
    virtual std::vector<std::string> network_interfaces() const = 0;
    virtual std::optional<InterfaceCounters> interface_counters(const std::string& name) const = 0;
    // Every process that could be read, in the order of the process table.
    // `with_io` asks for the I/O counters as well.
    virtual std::vector<ProcessCounters> processes(bool with_io) const = 0;
    // The full executable path; absent when the process cannot be examined.
    virtual std::optional<std::string> process_exe(std::uint32_t pid) const = 0;
};

class ProcfsHostCounters : public HostCounters {
  public:
    explicit ProcfsHostCounters(std::filesystem::path proc_root = "/proc",
                                std::filesystem::path sys_root = "/sys");

    std::optional<SystemCpuTimes> cpu_times() const override;
    std::optional<MemoryStatus> memory_status() const override;
    std::vector<Volume> volumes() const override;
    std::optional<VolumeSpace> volume_space(const std::string& mount_point) const override;
    std::vector<std::string> network_interfaces() const override;
    std::optional<InterfaceCounters> interface_counters(const std::string& name) const override;
    std::vector<ProcessCounters> processes(bool with_io) const override;
    std::optional<std::string> process_exe(std::uint32_t pid) const override;

  private:
    std::filesystem::path proc_;
    std::filesystem::path sys_;
    std::uint64_t boot_time_ = 0;
    std::uint64_t ticks_per_second_ = 100;
    std::uint64_t page_size_ = 4096;
};

// ---- the text formats, for the reader and its tests ----

// /proc/stat: the "cpu" and "cpuN" lines and "btime". Nullopt without a
// readable "cpu" line.
std::optional<SystemCpuTimes> parse_proc_stat(std::string_view text);

// /proc/meminfo: MemTotal and MemAvailable (older kernels: MemFree plus
// Buffers plus Cached). Nullopt without MemTotal.
std::optional<MemoryStatus> parse_meminfo(std::string_view text);

// /proc/self/mounts: mount point and file-system type of each line, with
// the octal escapes of blanks, tabs, line feeds and backslashes undone.
struct MountEntry {
    std::string mount_point;
    std::string file_system;
    bool operator==(const MountEntry&) const = default;
};
std::vector<MountEntry> parse_mounts(std::string_view text);

// /proc/PID/stat (the command name runs from the first "(" to the last
// ")"). Times and sizes stay in ticks and pages; `start_time` is left 0.
// Every reader of the process table goes through this one parser.
std::optional<ProcessCounters> parse_process_stat(std::uint32_t pid, std::string_view text);

// /proc/PID/io: the "rchar" and "wchar" lines into read and write bytes.
bool parse_process_io(std::string_view text, ProcessCounters& into);

// ---- reading /proc, shared with the process table ----

// A small /proc or /sys file read whole (at most 1 MiB); nullopt when it
// cannot be read.
std::optional<std::string> read_proc_file(const std::filesystem::path& path);

// A number as /proc writes it: ASCII digits only, within T.
template <class T>
std::optional<T> parse_proc_number(std::string_view text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Visits every process directory under `proc_root` whose stat line reads,
// with that line parsed by `parse_process_stat`. A process that ends while
// the table is read is simply missing.
void for_each_process_stat(const std::filesystem::path& proc_root,
                           const std::function<void(const std::filesystem::path& dir, ProcessCounters&& stat)>& visit);

}  // namespace tw::platform
