// The host's process table, as the process-creation poller needs it.
//
// On Windows it comes from the process snapshot and what each process
// lets us read of itself (image path, command line, current directory,
// owner, start time) and from ProcessIdToSessionId. Windows passes a
// program one command line, not a list: `args` then holds that line,
// quotes and all, as its only element, so joining the arguments gives it
// back unchanged. The owner is the token user's security identifier. On POSIX it reads /proc, under a root
// directory that tests point at a fixture tree (platform/posix/procfs.hpp):
// - the listing comes from the directory's entries, and a process's
//   /proc/PID/stat (parent, command name, start time) is read when its
//   directory is new to the table (a new process, or a new one under a
//   reused id: the kernel gives it a new directory) and, in a listing that
//   has new processes, again for their ancestors, so the parents and names
//   a new process is reported with are current; a listing in which no
//   directory is new reads no file at all;
// - while the newest process id of "loadavg" has not moved, no process has
//   been created, and the previous listing is given again without reading
//   the directory (processes that ended since may still be in it);
// - the rest (exe and cwd links, cmdline, owner) is read only for the
//   processes worth reporting;
// - kernel threads are not listed: nobody started them as programs.
// Every text is valid UTF-8 (invalid bytes become U+FFFD).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

struct ProcessStat {
    std::uint32_t pid = 0;
    std::optional<std::uint32_t> ppid;  // absent for the roots of the tree
    std::string name;                   // POSIX: the kernel's command name (at most 15 bytes);
                                        // Windows: the image name ("svchost.exe")
    std::uint64_t start_time = 0;       // only compared and ordered (POSIX: clock ticks since boot;
                                        // Windows: the creation time, 0 when it cannot be read)

    bool operator==(const ProcessStat&) const = default;
};

struct ProcessDetails {
    std::optional<std::string> exe;
    std::vector<std::string> args;
    std::optional<std::string> cwd;
    std::optional<std::string> owner;  // the account's identifier (POSIX: the effective uid; Windows: the SID)
};

// The audit session id of processes outside any login session (daemons).
inline constexpr std::uint32_t kNoAuditSession = 0xFFFFFFFF;

// One reader of the table, used by one thread at a time: it may keep what
// it read for the next listing.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // Every process that could be read, in no particular order; valid until
    // the next call. A process that ends while the table is read is simply
    // missing; one that ended since the previous call may still be listed
    // when no process has been created since (POSIX).
    virtual const std::vector<ProcessStat>& list() = 0;
    // What can be read of one process; missing pieces stay absent (a
    // process that has ended gives an empty record).
    virtual ProcessDetails details(std::uint32_t pid) const = 0;
    // The login session a process belongs to: nullopt when it cannot be
    // read, `kNoAuditSession` when the process has none.
    virtual std::optional<std::uint32_t> session_id(std::uint32_t pid) const = 0;
};

// A reader of this host's process table.
std::shared_ptr<ProcessTable> open_process_table();

}  // namespace tw::platform
