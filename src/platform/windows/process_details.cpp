/*
 * Gathers a process's executable, owner, working folder and command line from two sources. The
 * first is the facts a query-only handle gives; the second is facts read from the process's
 * memory. read_process_details asks the memory source for the command line only when the query
 * gave none. system_process_facts supplies the one shared source backed by the system.
 */
#include "platform/windows/process_details.hpp"

#include "platform/windows/process_facts_reader.hpp"

namespace tw::platform::win {

namespace {

class SystemProcessFacts final : public ProcessFactsSource {
public:
    std::optional<LimitedProcessFacts> limited(std::uint32_t pid) const override {
        UniqueHandle process = open_process_for_query(pid);
        if (!process) return std::nullopt;
        return LimitedProcessFacts{process_image_path(process.get()), process_owner_sid(process.get()),
                                   command_line_by_query(process.get())};
    }

    std::optional<ProcessMemoryFacts> memory(std::uint32_t pid, bool with_command_line) const override {
        UniqueHandle process = open_process_for_reading(pid);
        if (!process) return std::nullopt;
        ProcessMemoryFacts facts;
        if (with_command_line) facts.command_line = command_line_from_memory(process.get());
        facts.cwd = process_current_directory(process.get());
        return facts;
    }
};

}  // namespace

ProcessDetails read_process_details(std::uint32_t pid, const ProcessFactsSource& source) {
    ProcessDetails d;
    std::optional<std::string> line;
    if (std::optional<LimitedProcessFacts> limited = source.limited(pid)) {
        d.exe = std::move(limited->exe);
        d.owner = std::move(limited->owner);
        line = std::move(limited->command_line);
    }
    // The memory read supplies the working folder, and the command line only when the query
    // yielded none.
    if (std::optional<ProcessMemoryFacts> memory = source.memory(pid, !line)) {
        if (!line) line = std::move(memory->command_line);
        d.cwd = std::move(memory->cwd);
    }
    // An empty command line adds no argument.
    if (line && !line->empty()) d.args.push_back(std::move(*line));
    return d;
}

const ProcessFactsSource& system_process_facts() {
    static const SystemProcessFacts source;
    return source;
}

}  // namespace tw::platform::win
