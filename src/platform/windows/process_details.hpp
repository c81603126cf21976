// What the process table reads of one process, and in which order. A
// handle with limited query rights is granted for far more processes than
// one that may read a process's memory: protected processes, and other
// accounts' processes when the agent runs without the debug privilege,
// refuse memory reads but still answer the limited query. So the image
// path, the owner and the command line come through the limited handle
// (the command line by the native query's command-line class), and the
// process's memory is read for the current directory, and for the command
// line only where that query gave none (systems without the class).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/process_table.hpp"

namespace tw::platform::win {

// What a handle with limited query rights gave.
struct LimitedProcessFacts {
    std::optional<std::string> exe;
    std::optional<std::string> owner;         // the token user's SID in string form
    std::optional<std::string> command_line;  // absent when the query class is refused or missing
};

// What the process's memory gave.
struct ProcessMemoryFacts {
    std::optional<std::string> command_line;  // read only when asked for
    std::optional<std::string> cwd;
};

// The system's answers (a fake in tests).
class ProcessFactsSource {
public:
    virtual ~ProcessFactsSource() = default;
    // Nothing when the process cannot be opened even with limited rights.
    virtual std::optional<LimitedProcessFacts> limited(std::uint32_t pid) const = 0;
    // Nothing when the process refuses memory reads.
    virtual std::optional<ProcessMemoryFacts> memory(std::uint32_t pid, bool with_command_line) const = 0;
};

ProcessDetails read_process_details(std::uint32_t pid, const ProcessFactsSource& source);

// The system's answers.
const ProcessFactsSource& system_process_facts();

}  // namespace tw::platform::win
