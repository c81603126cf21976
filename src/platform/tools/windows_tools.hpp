// The Windows administration tools (`sc.exe`, `reg.exe`, `net.exe`) as the
// agent runs them: through the child-process runner with a fixed argument
// list and a bounded wait, their output read as UTF-8 with invalid
// sequences replaced. The event-log tool is run within the same bound (its
// output is UTF-16).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/child_process.hpp"

namespace tw::platform {

// How long one tool call may take before it is stopped and counts as a
// call that could not be made.
inline constexpr std::chrono::milliseconds kWindowsToolTimeLimit{30'000};

// Runs the tool and waits for it within the time limit (after which it is
// killed with its process group); the captured output is valid UTF-8.
// Throws tw::Error ("running {program}: ...") when the tool cannot be
// started or does not end in time.
ToolResult run_windows_tool(const std::string& program, const std::vector<std::string>& args);

// The same bounded run with the output kept as the tool wrote it. Throws
// tw::Error ("running {program}: no answer within {limit}; the tool was
// stopped") when it does not end in time.
ToolResult run_windows_tool_bytes(const std::string& program, const std::vector<std::string>& args);

// A tool succeeded when it started and ended with exit code 0.
inline bool tool_succeeded(const ToolResult& result) { return result.exit_code == 0; }

// What a failed tool said: its standard error, or its standard output when
// standard error is empty; the lines trimmed and joined by one blank, empty
// lines left out. When it said nothing, "{program} exited with code {}".
std::string tool_failure_text(const std::string& program, const ToolResult& result);

// For tests: replaces the time limit of every later call (restored by the
// returned guard).
class ScopedWindowsToolTimeLimit {
public:
    explicit ScopedWindowsToolTimeLimit(std::chrono::milliseconds limit);
    ~ScopedWindowsToolTimeLimit();
    ScopedWindowsToolTimeLimit(const ScopedWindowsToolTimeLimit&) = delete;
    ScopedWindowsToolTimeLimit& operator=(const ScopedWindowsToolTimeLimit&) = delete;

private:
    std::chrono::milliseconds previous_;
};

}  // namespace tw::platform
