#include "platform/process_table.hpp"

#include <sstream>
#include <string_view>
#include <system_error>

#include "platform/posix/procfs.hpp"
#include "util/text.hpp"

namespace tw::platform {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_link_text(const fs::path& link) {
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    if (ec || target.empty()) return std::nullopt;
    return to_valid_utf8(target.native());
}

}  // namespace

std::vector<ProcessStat> list_processes(const fs::path& proc_root) {
    std::vector<ProcessStat> out;
    for_each_process_stat(proc_root, [&](const fs::path&, ProcessCounters&& counters) {
        // Kernel threads: nobody started them as programs.
        if (counters.kernel_thread) return;
        out.push_back({counters.pid, counters.parent_pid, std::move(counters.name), counters.start_ticks});
    });
    return out;
}

ProcessDetails read_process_details(const fs::path& proc_root, std::uint32_t pid) {
    const fs::path dir = proc_root / std::to_string(pid);
    ProcessDetails d;
    d.exe = read_link_text(dir / "exe");
    d.cwd = read_link_text(dir / "cwd");
    if (auto cmdline = read_proc_file(dir / "cmdline")) {
        std::string_view rest = *cmdline;
        if (!rest.empty() && rest.back() == '\0') rest.remove_suffix(1);
        if (!rest.empty())
            for (const std::string& arg : split(rest, '\0')) d.args.push_back(to_valid_utf8(arg));
    }
    if (auto status = read_proc_file(dir / "status")) {
        std::istringstream lines(*status);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("Uid:", 0) != 0) continue;
            std::istringstream ids(line.substr(4));
            std::string real, effective;
            if (ids >> real >> effective && parse_proc_number<std::uint32_t>(effective)) d.owner = effective;
            break;
        }
    }
    return d;
}

std::optional<std::uint32_t> audit_session_id(const fs::path& proc_root, std::uint32_t pid) {
    const auto text = read_proc_file(proc_root / std::to_string(pid) / "sessionid");
    if (!text) return std::nullopt;
    const auto id = parse_proc_number<std::uint64_t>(trim_ascii(*text));
    if (!id || *id > kNoAuditSession) return std::nullopt;
    return static_cast<std::uint32_t>(*id);
}

std::shared_ptr<const ProcessTable> system_process_table() {
    static const auto table = std::make_shared<const ProcfsProcessTable>();
    return table;
}

}  // namespace tw::platform
