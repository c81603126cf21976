/*
 * Lists processes for the process table from the Toolhelp snapshot, giving each the creation time
 * of its process as its start time, and passes detail reads to read_process_details with the
 * system's facts.
 */
#include "platform/process_table.hpp"

#include "platform/windows/process_details.hpp"
#include "platform/windows/process_facts_reader.hpp"

namespace tw::platform {

namespace {

class WindowsProcessTable final : public ProcessTable {
public:
    const std::vector<ProcessStat>& list() override {
        // The list is rebuilt in the member on each call, so the returned reference stays valid
        // only until the next call to list.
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
        return win::read_process_details(pid, win::system_process_facts());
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
