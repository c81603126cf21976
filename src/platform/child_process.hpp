// Runs an operating-system tool as a child process with a fixed argument
// list: no shell, standard input closed (/dev/null), standard output and
// standard error captured, in its own process group, with the default
// signal mask. The program is looked up on PATH, so tests can put a fake
// tool of the same name in front. A run may be bounded in time: when the
// bound passes, the child's whole process group is killed.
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
    bool timed_out = false;  // killed when its time bound passed
};

struct ToolOptions {
    // Unbounded when absent.
    std::optional<std::chrono::milliseconds> timeout;
};

// Reads two pipes (a child's standard output and error) until both are
// closed at the writing end.
void read_until_closed(int out_fd, int err_fd, std::string& out, std::string& err);

// The same with a deadline; false when the deadline passed first.
bool read_until_closed(int out_fd, int err_fd, std::string& out, std::string& err,
                       std::chrono::steady_clock::time_point deadline);

// Throws tw::Error ("running {program}: ...") when the child cannot be
// started at all.
ToolResult run_tool(const std::string& program, const std::vector<std::string>& args,
                    const ToolOptions& options = {});

}  // namespace tw::platform
