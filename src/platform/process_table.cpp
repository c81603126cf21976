/*
 * Reads the POSIX process table from a /proc-style tree whose root is passed in. list_processes
 * walks the numbered entries, parses each stat file and drops kernel threads. read_process_details
 * reads one process's exe and cwd links, its arguments and its effective uid. audit_session_id
 * reads the process's sessionid file. A piece that cannot be read is left absent rather than
 * reported as an error.
 */
#include "platform/process_table.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <system_error>

#include "platform/host_counters.hpp"
#include "util/text.hpp"

namespace tw::platform {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_small_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // bad() marks a failure partway through the read; reaching end of file sets only eof and fail,
    // so the data still counts as read.
    if (in.bad()) return std::nullopt;
    return data;
}

template <class T>
std::optional<T> parse_number(std::string_view text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "42" parses, "42\n" and "" do not, and a value too large
    // for T fails.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> read_link_text(const fs::path& link) {
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    // A link that cannot be read, for instance for another account's process, gives nothing.
    if (ec || target.empty()) return std::nullopt;
    return to_valid_utf8(target.native());
}

// The poller's view of one /proc/PID/stat line; kernel threads are left
// out (nobody started them as programs).
std::optional<ProcessStat> process_stat(std::uint32_t pid, std::string_view stat) {
    std::optional<ProcessCounters> counters = parse_process_stat(pid, stat);
    if (!counters || counters->kernel_thread) return std::nullopt;
    ProcessStat p;
    p.pid = pid;
    p.ppid = counters->parent_pid;
    p.name = std::move(counters->name);
    p.start_time = counters->start_ticks;
    return p;
}

}  // namespace

std::vector<ProcessStat> list_processes(const fs::path& proc_root) {
    std::vector<ProcessStat> out;
    std::error_code ec;
    fs::directory_iterator it(proc_root, ec);
    if (ec) return out;
    // An error while advancing ends the listing and keeps what was read so far.
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        // Only entries named by a number are processes; "self" and "cpuinfo" are skipped.
        const auto pid = parse_number<std::uint32_t>(it->path().filename().native());
        if (!pid) continue;
        const auto stat = read_small_file(it->path() / "stat");
        // A process that ended after its entry was listed has no stat file and is skipped.
        if (!stat) continue;
        if (auto p = process_stat(*pid, *stat)) out.push_back(std::move(*p));
    }
    return out;
}

ProcessDetails read_process_details(const fs::path& proc_root, std::uint32_t pid) {
    const fs::path dir = proc_root / std::to_string(pid);
    ProcessDetails d;
    d.exe = read_link_text(dir / "exe");
    d.cwd = read_link_text(dir / "cwd");
    if (auto cmdline = read_small_file(dir / "cmdline")) {
        std::string_view rest = *cmdline;
        // cmdline ends each argument with a NUL. Dropping the final NUL keeps split from adding an
        // empty last argument, so "ls\0-l\0" gives "ls" and "-l".
        if (!rest.empty() && rest.back() == '\0') rest.remove_suffix(1);
        if (!rest.empty())
            for (const std::string& arg : split(rest, '\0')) d.args.push_back(to_valid_utf8(arg));
    }
    if (auto status = read_small_file(dir / "status")) {
        std::istringstream lines(*status);
        for (std::string line; std::getline(lines, line);) {
            // rfind at position 0 tests whether the line starts with "Uid:".
            if (line.rfind("Uid:", 0) != 0) continue;
            std::istringstream ids(line.substr(4));
            std::string real, effective;
            // The line lists the real, effective, saved and filesystem uids. The second one is
            // kept, and only when it is a number.
            if (ids >> real >> effective && parse_number<std::uint32_t>(effective)) d.owner = effective;
            break;
        }
    }
    return d;
}

std::optional<std::uint32_t> audit_session_id(const fs::path& proc_root, std::uint32_t pid) {
    const auto text = read_small_file(proc_root / std::to_string(pid) / "sessionid");
    if (!text) return std::nullopt;
    // The file's text is trimmed before parsing, so a trailing newline does not stop the number
    // from parsing.
    const auto id = parse_number<std::uint64_t>(trim_ascii(*text));
    // Values above 32 bits are refused; kNoAuditSession itself is allowed and marks a process
    // outside any login session.
    if (!id || *id > kNoAuditSession) return std::nullopt;
    return static_cast<std::uint32_t>(*id);
}

}  // namespace tw::platform
