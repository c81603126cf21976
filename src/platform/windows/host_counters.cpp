/*
 * Gathers host-wide counters on Windows behind the HostCounters interface: system and
 * per-processor CPU times, physical memory, fixed volumes and their space, network interface
 * traffic and a per-process table. Each method queries the system afresh, and the class holds no
 * state between calls. Per-processor times come from a native query resolved at run time; process
 * facts come from a snapshot, filled out with whatever each process's handle can give.
 */
#include "platform/host_counters.hpp"

#include "platform/windows/interface_table.hpp"
#include "platform/windows/win32.hpp"

#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

#include "platform/file_time.hpp"
#include "platform/windows/process_facts_reader.hpp"

namespace tw::platform {

namespace {

// Per-processor times from the native system query.
using NtQuerySystemInformationFn = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
// The information class asked of the native query; the reply is an array of ProcessorTimes
// records, one per processor.
constexpr ULONG kSystemProcessorPerformanceInformation = 8;

// Must match, field for field, the record the native query writes for each processor, since the
// buffer is sized and read as an array of these.
struct ProcessorTimes {
    LARGE_INTEGER idle;
    LARGE_INTEGER kernel;  // idle time included
    LARGE_INTEGER user;
    LARGE_INTEGER dpc;
    LARGE_INTEGER interrupt;
    ULONG interrupt_count;
};

// Looked up once, on the first call, and kept in a function-local static; a null result makes
// processor_times return an empty list.
NtQuerySystemInformationFn system_query() {
    static const auto fn = win::native_function<NtQuerySystemInformationFn>("NtQuerySystemInformation");
    return fn;
}

// Each CpuTimes pair is idle time and total time; since kernel time already includes idle, total
// is kernel plus user. For idle 700, kernel 900 and user 100 the pair is {700, 1000}, so 300 units
// were busy.
std::vector<CpuTimes> processor_times() {
    std::vector<CpuTimes> out;
    const NtQuerySystemInformationFn query = system_query();
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    if (query == nullptr || info.dwNumberOfProcessors == 0) return out;
    std::vector<ProcessorTimes> times(info.dwNumberOfProcessors);
    ULONG size = 0;
    // A negative status is a failure and yields an empty list.
    if (query(kSystemProcessorPerformanceInformation, times.data(),
              static_cast<ULONG>(times.size() * sizeof(ProcessorTimes)), &size) < 0)
        return out;
    // The query reports the bytes it wrote; only whole records written are kept, never more than
    // the processors counted.
    times.resize(std::min<std::size_t>(times.size(), size / sizeof(ProcessorTimes)));
    for (const ProcessorTimes& t : times) {
        const auto idle = static_cast<std::uint64_t>(t.idle.QuadPart);
        out.push_back({idle, static_cast<std::uint64_t>(t.kernel.QuadPart) + static_cast<std::uint64_t>(t.user.QuadPart)});
    }
    return out;
}

// The file-system name and serial number of a volume root.
struct VolumeFacts {
    std::string file_system;
    std::uint64_t serial = 0;
};

std::optional<VolumeFacts> volume_facts(const std::wstring& root) {
    wchar_t file_system[MAX_PATH + 1] = {};
    DWORD serial = 0;
    if (!GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, file_system, MAX_PATH + 1))
        return std::nullopt;
    return VolumeFacts{win::utf8_from_wide(file_system), serial};
}

std::optional<VolumeSpace> space_of(const std::wstring& root) {
    // Free bytes are the volume's total free space, regardless of any per-user quota.
    ULARGE_INTEGER available{}, total{}, free{};
    if (!GetDiskFreeSpaceExW(root.c_str(), &available, &total, &free)) return std::nullopt;
    VolumeSpace space;
    space.total_bytes = total.QuadPart;
    space.free_bytes = free.QuadPart;
    // The volume's serial number tells which file system answered.
    if (auto facts = volume_facts(root)) space.identity = facts->serial;
    return space;
}

class WindowsHostCounters final : public HostCounters {
public:
    std::optional<SystemCpuTimes> cpu_times() const override {
        FILETIME idle{}, kernel{}, user{};
        if (!GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
        SystemCpuTimes t;
        // Kernel time includes the idle time.
        t.all = {win::file_time_value(idle), win::file_time_value(kernel) + win::file_time_value(user)};
        t.cores = processor_times();
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        // Boot time is now in Unix seconds minus the uptime in whole seconds: with now at
        // 1,000,000 and 3,600,500 ms of uptime, the result is 1,000,000 - 3,600 = 996,400.
        t.boot_time = static_cast<std::uint64_t>(now) - GetTickCount64() / 1000;
        return t;
    }

    std::optional<MemoryStatus> memory_status() const override {
        MEMORYSTATUSEX status{};
        status.dwLength = sizeof status;
        if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
        return MemoryStatus{status.ullTotalPhys, status.ullAvailPhys};
    }

    std::vector<Volume> volumes() const override {
        std::vector<Volume> out;
        // When 512 characters are too few, the call returns the size it needs instead, and the
        // list is read again into a buffer of that size.
        std::wstring drives(512, L'\0');
        DWORD n = GetLogicalDriveStringsW(static_cast<DWORD>(drives.size()), drives.data());
        if (n > drives.size()) {
            drives.assign(n, L'\0');
            n = GetLogicalDriveStringsW(static_cast<DWORD>(drives.size()), drives.data());
        }
        // Zero means the call failed; a size still too large means the drive set grew between the
        // two calls, and then no volumes are reported.
        if (n == 0 || n > drives.size()) return out;
        drives.resize(n);
        // "C:\", "D:\", ... each ended by a NUL.
        for (std::size_t start = 0; start < drives.size();) {
            std::size_t end = drives.find(L'\0', start);
            if (end == std::wstring::npos) end = drives.size();
            const std::wstring root = drives.substr(start, end - start);
            start = end + 1;
            // Only fixed drives are reported; removable, network, optical and RAM drives are
            // skipped.
            if (root.empty() || GetDriveTypeW(root.c_str()) != DRIVE_FIXED) continue;
            Volume v;
            v.mount_point = win::utf8_from_wide(root);
            if (auto facts = volume_facts(root)) v.file_system = facts->file_system;
            // A volume whose space cannot be read is still listed, with default space figures.
            v.space = space_of(root).value_or(VolumeSpace{});
            out.push_back(std::move(v));
        }
        return out;
    }

    std::optional<VolumeSpace> volume_space(const std::string& mount_point) const override {
        return space_of(win::wide_from_utf8(mount_point));
    }

    std::vector<std::string> network_interfaces() const override {
        MIB_IF_TABLE2* table = nullptr;
        if (GetIfTable2(&table) != NO_ERROR || table == nullptr) return {};
        std::vector<std::string> out = win::counted_interface_names({table->Table, table->NumEntries});
        // The table is allocated by the system call and released with its own function once the
        // names are copied.
        FreeMibTable(table);
        return out;
    }

    std::optional<InterfaceCounters> interface_counters(const std::string& name) const override {
        MIB_IF_ROW2 row{};
        if (ConvertInterfaceAliasToLuid(win::wide_from_utf8(name).c_str(), &row.InterfaceLuid) != NO_ERROR)
            return std::nullopt;
        // A zero index makes GetIfEntry2 identify the interface by the LUID just resolved from its
        // alias.
        row.InterfaceIndex = 0;
        if (GetIfEntry2(&row) != NO_ERROR) return std::nullopt;
        return InterfaceCounters{row.InOctets, row.OutOctets, row.InErrors, row.OutErrors};
    }

    std::vector<ProcessCounters> processes(bool with_io) const override {
        std::vector<ProcessCounters> out;
        for (win::SnapshotProcess& p : win::process_snapshot()) {
            ProcessCounters c;
            c.pid = p.pid;
            c.parent_pid = p.ppid;
            c.name = std::move(p.name);
            // The table keeps no run state: a process with threads counts
            // as running. The idle process stands for the processors' idle
            // time and the system process for the kernel's own threads.
            c.running = p.threads > 0;
            c.kernel_thread = p.pid == 0 || p.pid == 4;
            // A process that cannot be opened, for instance for lack of access, is listed with its
            // snapshot fields only.
            if (win::UniqueHandle process = win::open_process_for_query(p.pid)) {
                if (auto times = win::process_times(process.get())) {
                    c.start_ticks = times->creation;
                    c.start_time = static_cast<std::uint64_t>(
                        unix_seconds_of_file_time(static_cast<std::int64_t>(times->creation)).value_or(0));
                    c.cpu_ticks = times->cpu;
                }
                PROCESS_MEMORY_COUNTERS memory{};
                memory.cb = sizeof memory;
                if (GetProcessMemoryInfo(process.get(), &memory, sizeof memory)) c.memory_bytes = memory.WorkingSetSize;
                IO_COUNTERS io{};
                if (with_io && GetProcessIoCounters(process.get(), &io)) {
                    c.read_bytes = io.ReadTransferCount;
                    c.write_bytes = io.WriteTransferCount;
                }
            }
            out.push_back(std::move(c));
        }
        return out;
    }

    std::optional<std::string> process_exe(std::uint32_t pid) const override {
        win::UniqueHandle process = win::open_process_for_query(pid);
        if (!process) return std::nullopt;
        // Opened but unnamed: present and empty.
        return win::process_image_path(process.get()).value_or(std::string());
    }
};

}  // namespace

// Each call makes a new, independent instance.
std::shared_ptr<HostCounters> system_host_counters() { return std::make_shared<WindowsHostCounters>(); }

}  // namespace tw::platform
