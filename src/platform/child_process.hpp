// Runs an operating-system tool as a child process with a fixed argument
// list: no shell, standard input closed (/dev/null), standard output and
// standard error captured, in its own process group, with the default
// signal mask. The program is looked up on PATH, so tests can put a fake
// tool of the same name in front.
//
// A call may be bounded: when the child has not ended within its time
// limit, its whole process group is killed and the call fails, so a hung
// tool (or a grandchild holding its output open) cannot hold the caller.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

struct ToolResult {
    int exit_code = -1;  // -1 when the child was ended by a signal
    std::string out;
    std::string err;
};

// Reads two pipes (a child's standard output and error) until both are
// closed at the writing end, or until the deadline when one is given.
// Returns false when the deadline came first.
bool read_until_closed(int out_fd, int err_fd, std::string& out, std::string& err,
                       std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// Throws tw::Error ("running {program}: ...") when the child cannot be
// started at all, or when it has not ended within `time_limit` (it is then
// killed with its process group). Without a limit the call waits as long
// as the child runs.
ToolResult run_tool(const std::string& program, const std::vector<std::string>& args,
                    std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

}  // namespace tw::platform
