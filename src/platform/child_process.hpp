// Runs an operating-system tool as a child process with a fixed argument
// list: no shell, standard input from the null device, standard output and
// standard error captured, no handle or descriptor of ours inherited. A run
// may be bounded in time: when the bound passes, the child and everything
// it started are killed.
//
// POSIX: the program is looked up on PATH (tests put a fake tool of the
// same name in front), in its own process group with the default signal
// mask; an exit status keeps its low eight bits. Windows: a bare tool name
// (no '\\' or '/') is the system directory's program of that name, with
// ".exe" added when it has no extension (never PATH or the working
// directory; a path is used as given), the child runs without any console
// (so no console host is started for it) in a job object that the time
// bound ends as a whole, its output is read over overlapped pipes by the
// calling thread alone, and exit codes keep all 32 bits.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

struct ToolResult {
    // -1 when the child was ended by a signal (POSIX); Windows codes are
    // their 32 bits read as a signed number.
    int exit_code = -1;
    std::string out;
    std::string err;
    bool timed_out = false;  // killed when its time bound passed
};

struct ToolOptions {
    // Unbounded when absent.
    std::optional<std::chrono::milliseconds> timeout;
    // Changes to the inherited environment: a value sets the variable,
    // nothing removes it.
    std::map<std::string, std::optional<std::string>> environment;
    // Written to the child's standard input (then closed) instead of the
    // null device.
    std::optional<std::string> stdin_text;
};

// The program at `relative` under the system directory ("C:\\Windows\\System32\\"
// + relative) on Windows, for the tools Windows keeps in folders of their
// own there; on POSIX `relative` as it is (a name, looked up on PATH).
std::string system_program_path(const std::string& relative);

// `program` is a tool name or a path. Throws tw::Error ("running
// {program}: ...") when the child cannot be started at all.
ToolResult run_tool(const std::string& program, const std::vector<std::string>& args,
                    const ToolOptions& options = {});

}  // namespace tw::platform
