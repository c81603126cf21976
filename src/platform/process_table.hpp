// The host's process table, as the process-creation poller needs it.
//
// Stands for the system-information facility of Windows (process list
// with parent, image name, path, arguments, directory, owner and start
// time) and for ProcessIdToSessionId. On POSIX it reads /proc, under a
// root directory that tests point at a fixture tree:
// - the cheap part, read for every process on every poll, comes from
//   /proc/PID/stat (parent, command name, start time);
// - the rest (exe and cwd links, cmdline, owner) is read only for the
//   processes worth reporting;
// - kernel threads are not listed: nobody started them as programs.
// Every text is valid UTF-8 (invalid bytes become U+FFFD).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

struct ProcessStat {
    std::uint32_t pid = 0;
    std::optional<std::uint32_t> ppid;  // absent for the roots of the tree
    std::string name;                   // the kernel's command name (at most 15 bytes)
    std::uint64_t start_time = 0;       // clock ticks since boot: only compared and ordered

    bool operator==(const ProcessStat&) const = default;
};

struct ProcessDetails {
    std::optional<std::string> exe;
    std::vector<std::string> args;
    std::optional<std::string> cwd;
    std::optional<std::string> owner;  // the account's identifier (POSIX: the effective uid)
};

// Every process under `proc_root` that could be read, in no particular
// order. A process that ends while the table is read is simply missing.
std::vector<ProcessStat> list_processes(const std::filesystem::path& proc_root);

// What can be read of one process; missing pieces stay absent (a process
// that has ended gives an empty record).
ProcessDetails read_process_details(const std::filesystem::path& proc_root, std::uint32_t pid);

// The audit session id of processes outside any login session (daemons).
inline constexpr std::uint32_t kNoAuditSession = 0xFFFFFFFF;

// The login session a process belongs to (/proc/PID/sessionid): nullopt
// when it cannot be read, `kNoAuditSession` when the process has none.
std::optional<std::uint32_t> audit_session_id(const std::filesystem::path& proc_root, std::uint32_t pid);

}  // namespace tw::platform
