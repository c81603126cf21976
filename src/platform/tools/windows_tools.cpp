/*
 * Runs Windows tools under a process-wide time limit and turns their results into text.
 * run_windows_tool_bytes calls run_tool with the current limit and throws when the tool had to be
 * stopped. run_windows_tool does the same and then forces its output into valid UTF-8.
 * tool_failure_text condenses a failed run into one line. The limit is an atomic shared by all
 * threads, and ScopedWindowsToolTimeLimit swaps it for a scope.
 */
#include "platform/tools/windows_tools.hpp"

#include <fmt/format.h>

#include <atomic>

#include "util/error.hpp"
#include "util/text.hpp"

namespace tw::platform {

namespace {

// Holds the limit as a count of milliseconds, starting at kWindowsToolTimeLimit.
std::atomic<std::chrono::milliseconds::rep> g_time_limit_ms{kWindowsToolTimeLimit.count()};

// Example: "  Access is denied.\n\n  More\n" becomes "Access is denied. More".
std::string joined_lines(std::string_view text) {
    std::string joined;
    for (const std::string& line : split(text, '\n')) {
        std::string_view trimmed = trim_ascii(line);
        if (trimmed.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += trimmed;
    }
    return joined;
}

// Whole seconds read better: 30000 gives "30 s", while 1500 gives "1500 ms".
std::string limit_text(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
    return fmt::format("{} ms", limit.count());
}

}  // namespace

ToolResult run_windows_tool_bytes(const std::string& program, const std::vector<std::string>& args) {
    // The limit is loaded once, so the error message names the limit this run actually used, even
    // if another thread changes it meanwhile.
    std::chrono::milliseconds limit(g_time_limit_ms.load());
    ToolResult result = run_tool(program, args, ToolOptions{limit});
    if (result.timed_out)
        throw Error(fmt::format("running {}: no answer within {}; the tool was stopped", program, limit_text(limit)));
    return result;
}

ToolResult run_windows_tool(const std::string& program, const std::vector<std::string>& args) {
    ToolResult result = run_windows_tool_bytes(program, args);
    result.out = to_valid_utf8(result.out);
    result.err = to_valid_utf8(result.err);
    return result;
}

std::string tool_failure_text(const std::string& program, const ToolResult& result) {
    // Standard error is preferred, then standard output. Only when both are blank does the exit
    // code speak, and a negative code is taken as an end by a signal.
    std::string text = joined_lines(result.err);
    if (text.empty()) text = joined_lines(result.out);
    if (!text.empty()) return text;
    if (result.exit_code < 0) return program + " was ended by a signal";
    return fmt::format("{} exited with code {}", program, result.exit_code);
}

// exchange sets the new limit and returns the old one in one step. Scopes that end in reverse
// order of creation restore each earlier limit in turn.
ScopedWindowsToolTimeLimit::ScopedWindowsToolTimeLimit(std::chrono::milliseconds limit)
    : previous_(g_time_limit_ms.exchange(limit.count())) {}

ScopedWindowsToolTimeLimit::~ScopedWindowsToolTimeLimit() { g_time_limit_ms.store(previous_.count()); }

}  // namespace tw::platform
