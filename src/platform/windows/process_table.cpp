#include "platform/process_table.hpp"

#include "platform/windows/process_facts_reader.hpp"

namespace tw::platform {

namespace {

class WindowsProcessTable final : public ProcessTable {
public:
    const std::vector<ProcessStat>& list() override {
        std::vector<ProcessStat>& out = listed_;
        out.clear();
        for (win::SnapshotProcess& p : win::process_snapshot()) {
            ProcessStat stat{p.pid, p.ppid, std::move(p.name), 0};
            // A process that cannot be opened keeps start time 0: it is
            // still listed, and stays the same process while it runs.
            if (win::UniqueHandle process = win::open_process_for_query(p.pid))
                if (auto times = win::process_times(process.get())) stat.start_time = times->creation;
            out.push_back(std::move(stat));
        }
        return out;
    }

    ProcessDetails details(std::uint32_t pid) const override {
        ProcessDetails d;
        win::UniqueHandle process = win::open_process_for_reading(pid);
        if (process) {
            if (auto line = win::process_command_line(process.get()); line && !line->empty())
                d.args.push_back(std::move(*line));
            d.cwd = win::process_current_directory(process.get());
        } else {
            process = win::open_process_for_query(pid);
        }
        if (!process) return d;
        d.exe = win::process_image_path(process.get());
        d.owner = win::process_owner_sid(process.get());
        return d;
    }

    std::optional<std::uint32_t> session_id(std::uint32_t pid) const override {
        DWORD session = 0;
        if (!ProcessIdToSessionId(pid, &session)) return std::nullopt;
        return session;
    }

private:
    std::vector<ProcessStat> listed_;
};

}  // namespace

std::shared_ptr<ProcessTable> open_process_table() { return std::make_shared<WindowsProcessTable>(); }

}  // namespace tw::platform
