#include "platform/process_table.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <system_error>

#include "util/text.hpp"

namespace tw::platform {

namespace {

namespace fs = std::filesystem;

// Set in the flags of a kernel thread (include/linux/sched.h).
constexpr std::uint64_t kKernelThreadFlag = 0x00200000;

std::optional<std::string> read_small_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return data;
}

template <class T>
std::optional<T> parse_number(std::string_view text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> read_link_text(const fs::path& link) {
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    if (ec || target.empty()) return std::nullopt;
    return to_valid_utf8(target.native());
}

// "PID (comm) S PPID ...": the command name runs from the first '(' to
// the last ')', since it may hold blanks and parentheses itself.
std::optional<ProcessStat> parse_stat(std::uint32_t pid, std::string_view stat) {
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    // The fields from the state (field 3) on, one blank apart.
    const std::vector<std::string> fields = split(trim_ascii(stat.substr(close + 1)), ' ');
    // Fields 4 (ppid), 9 (flags) and 22 (start time), counted from 1.
    if (fields.size() < 20) return std::nullopt;
    const auto ppid = parse_number<std::uint32_t>(fields[1]);
    const auto flags = parse_number<std::uint64_t>(fields[6]);
    const auto start = parse_number<std::uint64_t>(fields[19]);
    if (!ppid || !flags || !start || (*flags & kKernelThreadFlag) != 0) return std::nullopt;
    ProcessStat p;
    p.pid = pid;
    if (*ppid != 0) p.ppid = *ppid;
    p.name = to_valid_utf8(stat.substr(open + 1, close - open - 1));
    p.start_time = *start;
    return p;
}

}  // namespace

std::vector<ProcessStat> list_processes(const fs::path& proc_root) {
    std::vector<ProcessStat> out;
    std::error_code ec;
    fs::directory_iterator it(proc_root, ec);
    if (ec) return out;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const auto pid = parse_number<std::uint32_t>(it->path().filename().native());
        if (!pid) continue;
        const auto stat = read_small_file(it->path() / "stat");
        if (!stat) continue;
        if (auto p = parse_stat(*pid, *stat)) out.push_back(std::move(*p));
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
        if (!rest.empty() && rest.back() == '\0') rest.remove_suffix(1);
        if (!rest.empty())
            for (const std::string& arg : split(rest, '\0')) d.args.push_back(to_valid_utf8(arg));
    }
    if (auto status = read_small_file(dir / "status")) {
        std::istringstream lines(*status);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("Uid:", 0) != 0) continue;
            std::istringstream ids(line.substr(4));
            std::string real, effective;
            if (ids >> real >> effective && parse_number<std::uint32_t>(effective)) d.owner = effective;
            break;
        }
    }
    return d;
}

std::optional<std::uint32_t> audit_session_id(const fs::path& proc_root, std::uint32_t pid) {
    const auto text = read_small_file(proc_root / std::to_string(pid) / "sessionid");
    if (!text) return std::nullopt;
    const auto id = parse_number<std::uint64_t>(trim_ascii(*text));
    if (!id || *id > kNoAuditSession) return std::nullopt;
    return static_cast<std::uint32_t>(*id);
}

}  // namespace tw::platform
