// The POSIX host counters and process table: readers of /proc, /sys and
// statvfs under root directories that tests point at fixture trees, and
// the parsers of the /proc text formats they share.
#pragma once

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/host_counters.hpp"
#include "platform/posix/proc_directory.hpp"
#include "platform/process_table.hpp"

namespace tw::platform {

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
    // The start ticks of a process are read from its stat line only when
    // its directory is new to this reader: the kernel gives a process that
    // takes a freed id a directory of its own. A directory seen again under
    // another inode number (the kernel may drop and rebuild it) has its
    // stat line read again, so a process is never taken for a new one.
    std::vector<ProcessCounters> process_io() const override;
    std::optional<std::string> process_exe(std::uint32_t pid) const override;

  private:
    struct KnownStart {
        std::uint64_t identity = 0;  // the directory's inode number
        std::uint64_t start_ticks = 0;
    };
    std::filesystem::path proc_;
    std::filesystem::path sys_;
    std::uint64_t boot_time_ = 0;
    std::uint64_t ticks_per_second_ = 100;
    std::uint64_t page_size_ = 4096;
    // For `process_io`: what it last read, kept between calls.
    mutable std::unordered_map<std::uint32_t, KnownStart> starts_;
    mutable std::vector<ProcDirectory::Entry> entries_;
    mutable std::vector<char> buffer_;
};

// ---- the text formats, for the reader and its tests ----

// The lines of a text (without their line feeds).
std::vector<std::string_view> proc_lines(std::string_view text);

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

// ---- the process table ----

inline const std::filesystem::path kProcRoot = "/proc";

// /proc/PID/sessionid: the audit session id, at most `kNoAuditSession`.
std::optional<std::uint32_t> parse_session_id(std::string_view text);

// The login session a process belongs to (/proc/PID/sessionid).
std::optional<std::uint32_t> audit_session_id(const std::filesystem::path& proc_root, std::uint32_t pid);

// The table under `proc_root`. A listing reads the stat line of a process
// only when its directory is new to this reader (or, in a listing with new
// processes, when it is the ancestor of one); see platform/process_table.hpp.
// When the newest process id has not moved since the last listing (and
// every stat line of it was read), no process has been created since, and
// that listing is given again without reading the directory.
class ProcfsProcessTable final : public ProcessTable {
public:
    explicit ProcfsProcessTable(const std::filesystem::path& proc_root = kProcRoot);
    const std::vector<ProcessStat>& list() override;
    ProcessDetails details(std::uint32_t pid) const override;
    std::optional<std::uint32_t> session_id(std::uint32_t pid) const override;

private:
    struct Known {
        std::uint64_t identity = 0;  // the directory's inode number
        std::uint64_t listing = 0;   // the last listing that saw it
        std::uint64_t read_in = 0;   // the last listing that read its stat line
        bool kernel_thread = false;
        ProcessStat stat;
    };
    // Reads the stat line of `pid` into `known`; false when it cannot be
    // read or parsed.
    bool read_stat(std::uint32_t pid, Known& known);

    ProcDirectory dir_;
    std::vector<ProcDirectory::Entry> entries_;
    std::unordered_map<std::uint32_t, Known> known_;
    std::vector<ProcessStat> listed_;
    std::vector<std::uint32_t> fresh_;
    std::vector<char> buffer_;
    std::uint64_t listing_ = 0;
    // The newest process id when the last listing began, and whether a
    // stat line of that listing is to be read again.
    std::optional<std::uint32_t> newest_id_;
    bool unread_ = false;
};

}  // namespace tw::platform
